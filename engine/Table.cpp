#include "engine/Table.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "dbf/CodePage.h"
#include "dbf/DbfFile.h"
#include "dbf/DbfHeader.h"
#include "dbf/DbfVerifier.h"
#include "dbf/LockOffsets.h"
#include "dbf/PhysicalCursor.h"
#include "engine/EngineError.h"
#include "mdx/IndexWatch.h"
#include "mdx/MdxFile.h"
#include "os/FileIdentity.h"
#include "os/FileLookup.h"
#include "os/FileSystem.h"
#include "os/FileWatch.h"
#include "os/LittleEndian.h"
#include "post/Journal.h"
#include "post/LockHold.h"
#include "post/OpenTable.h"
#include "post/Post.h"
#include "post/Recovery.h"
#include "post/TableLocks.h"
#include "post/VerifyStretches.h"

namespace dbf {

namespace {

using detail::DbfHeader;
using detail::File;
using detail::LockHold;

const std::vector<TagInfo> kNoTags;

// What a post relies on in the DBF and never writes: the version, the header
// and record lengths, the index flag, the language driver and the
// descriptors (but the level-7 counters an append moves on). What it
// writes, and so marks a change: bytes 0..postBytes().
std::unique_ptr<detail::FileWatch> watchTable(detail::DbfFile& dbf) {
  using Range = detail::FileWatch::Range;
  std::vector<Range> structure{
      {DbfHeader::kVersionAt, 1}, {DbfHeader::kHeaderLengthAt, 4}, {DbfHeader::kProductionIndexAt, 2}};
  std::uint64_t from = DbfHeader::kFileHeaderBytes;
  auto counters = dbf.header().counters();
  std::sort(counters.begin(), counters.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  for (const auto& c : counters) {
    if (c.offset > from) structure.push_back({from, static_cast<std::size_t>(c.offset - from)});
    from = std::max<std::uint64_t>(from, c.offset + 4);
  }
  if (dbf.headerLength() > from) structure.push_back({from, static_cast<std::size_t>(dbf.headerLength() - from)});
  return std::make_unique<detail::FileWatch>(dbf.file(), "table", std::move(structure),
                                             std::vector<Range>{{0, dbf.header().postBytes()}});
}

// The same for the MDX, made where its layout is known (mdx/IndexWatch.h).
using detail::watchIndex;

// Throws EngineError(ReadOnlyFile) iff file has more than one name.
void requireOneName(const File& file, const std::string& tablePath, const char* what) {
  const std::uint64_t links = detail::FileIdentity::of(file).links();
  if (links > 1)
    throw EngineError(ErrorCode::ReadOnlyFile, "The table can only be opened for reading.",
                      {"File: " + tablePath, detail::OpenTable::secondNames(what, links)});
}

// The table file, opened as options ask, with the open lock taken on its
// descriptor (which the DbfFile keeps, and the lock with it).
File openTableFile(const std::string& path, const OpenOptions& options, bool& network) {
  File file(path, options.readOnly ? File::Mode::ReadOnly : File::Mode::ReadWrite);
  const detail::FileSystem& fileSystem = file.fileSystem();
  // Writing where the locks stay on this machine would let two machines
  // post at once; reading is safe.
  if (!options.readOnly && !fileSystem.locksStayLocal().empty())
    throw EngineError(ErrorCode::ReadOnlyFile, "The table can only be opened for reading.",
                      {"File: " + path, fileSystem.locksStayLocal()});
  network = fileSystem.isNetwork();
  // A second hard-linked name would have a journal of its own, which a
  // program opening the table through this name never finds: it is read
  // only (posts look again under their locks, for a link made later).
  if (!options.readOnly) requireOneName(file, path, "table");
  detail::TableLocks::takeOpenLock(file, options.exclusive);
  return file;
}

// The production index beside the table at tablePath, as found
// (indexPath); IndexNotFound when there is none.
File openIndexFile(const std::string& tablePath, File::Mode mode, std::string& indexPath) {
  const std::string expected = detail::FileLookup::indexNameFor(tablePath);
  const auto index = detail::FileLookup::find(expected);
  auto missing = [&] {
    return EngineError(ErrorCode::IndexNotFound, "Production index does not exist.", {"File: " + expected});
  };
  if (!index) throw missing();
  try {
    File file(*index, mode);
    indexPath = *index;
    return file;
  } catch (const EngineError& e) {
    if (e.code() == ErrorCode::FileNotFound) throw missing();  // removed between look-up and open
    throw;
  }
}

// Both files read and checked, and watched from here on, under hold (the
// open's shared header lock), which follows the table's descriptor into
// the DbfFile. If a check throws, the descriptor closes and its locks go
// with it.
void readFiles(detail::OpenTable::Parts& parts, File tableFile, File indexFile, LockHold& hold,
               const OpenOptions& options) {
  parts.dbf = std::make_unique<detail::DbfFile>(std::move(tableFile), options.defaultCodePage.value_or(1252));
  hold.follow(parts.dbf->file());
  if (parts.dbf->hasProductionIndex()) {
    if (!indexFile.isOpen()) {
      indexFile = openIndexFile(parts.path, options.readOnly ? File::Mode::ReadOnly : File::Mode::ReadWrite,
                                parts.indexPath);
      // The table's range lock keeps every other writer out of both files
      // for as long as the table is open, and no lock is ever taken on the
      // index's own descriptor: its client copy goes now, or never.
      if (options.exclusive) indexFile.dropClientCopy();
    }
    parts.mdx = detail::MdxFile::open(std::move(indexFile), *parts.dbf);
  }
  parts.dbfWatch = watchTable(*parts.dbf);
  if (parts.mdx) parts.mdxWatch = watchIndex(parts.mdx->file(), parts.mdxMinimum);
}

void requireOwnRecord(const detail::OpenTable& table, const Record& record) {
  const auto& layout = table.dbf().layout();
  if (record.bytes().size() != layout.recordLength() || record.fieldCount() != layout.fields().size())
    throw EngineError(ErrorCode::InvalidArgument, "The record does not belong to this table.",
                      {"File: " + table.path()});
}

void requireTag(const detail::OpenTable& table, std::size_t tag) {
  const std::size_t tags = table.mdx() ? table.mdx()->tags().size() : 0;
  if (tag >= tags)
    throw EngineError(ErrorCode::InvalidArgument, "Tag number " + std::to_string(tag) + " does not exist.",
                      {"File: " + table.path()});
}

}  // namespace

struct Table::Impl final : detail::OpenTable {
  using OpenTable::OpenTable;
};

Table::Table(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;

std::unique_ptr<Table> Table::open(const std::string& givenPath, const OpenOptions& options) {
  detail::OpenTable::Parts parts;
  parts.path = detail::FileLookup::findTable(givenPath);
  parts.journalPath = detail::Journal::pathFor(parts.path);
  parts.readOnly = options.readOnly;
  parts.exclusive = options.exclusive;
  File tableFile = openTableFile(parts.path, options, parts.network);
  File indexFile;
  const auto openIndex = [&]() -> File* {
    if (!indexFile.isOpen()) {
      indexFile = openIndexFile(parts.path, options.readOnly ? File::Mode::ReadOnly : File::Mode::ReadWrite,
                                parts.indexPath);
      if (options.exclusive) indexFile.dropClientCopy();  // as in readFiles
    }
    return &indexFile;
  };
  // Both files are read as the last finished post left them (Post
  // invariant 10): under the header lock, shared, and only once a post a
  // dead writer left half done is rolled back. So a header or tree torn by
  // a post, or by a recovery that itself died half way, is never what the
  // open checks.
  LockHold hold = detail::Recovery::holdFinished(tableFile, options.exclusive, parts.journalPath, [&] {
    detail::Recovery::beforeOpen(tableFile, parts.journalPath, options.exclusive, openIndex);
  });
  // TDbf writes an append's count and then the end mark after it under its
  // own header byte, which no lock of ours keeps out: the checks below
  // would find the file one record short.
  hold.takePeer(tableFile, detail::lock::tdbfHeader, ErrorCode::TableLocked, "Table is locked by another user.");
  // One a writer left spent as it died would otherwise stay for good.
  if (!options.readOnly) detail::Journal::removeSpent(parts.journalPath);
  readFiles(parts, std::move(tableFile), std::move(indexFile), hold, options);
  if (!options.readOnly && parts.mdx) requireOneName(parts.mdx->file(), parts.path, "index");
  hold.release();
  return std::unique_ptr<Table>(new Table(std::make_unique<Impl>(std::move(parts))));
}

void Table::create(const std::string& path, const TableDefinition& definition) {
  TableBuilder builder(path, definition);
  builder.finish();
}

const std::string& Table::path() const noexcept { return impl_->path(); }
const std::string& Table::indexPath() const noexcept { return impl_->indexPath(); }
bool Table::isReadOnly() const noexcept { return impl_->isReadOnly(); }
int Table::codePage() const noexcept { return impl_->dbf().layout().codePage().number(); }
std::uint8_t Table::languageDriver() const noexcept { return impl_->dbf().languageDriver(); }
int Table::level() const noexcept { return impl_->dbf().header().level(); }
std::uint32_t Table::recordCount() { return impl_->committedCount(); }
const std::vector<FieldDescriptor>& Table::fields() const noexcept { return impl_->dbf().layout().fields(); }
std::optional<std::size_t> Table::findField(std::string_view name) const { return impl_->dbf().layout().find(name); }
const std::vector<TagInfo>& Table::tags() const noexcept { return impl_->mdx() ? impl_->mdx()->tags() : kNoTags; }

std::optional<std::size_t> Table::findTag(std::string_view name) const {
  const auto& all = tags();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (equalsIgnoringCase(all[i].name, name)) return i;
  }
  return std::nullopt;
}

Record Table::readRecord(std::uint32_t recno) {
  auto& dbf = impl_->dbf();
  const auto lock = impl_->readLock();
  if (recno > dbf.recordCount()) dbf.refreshCount();
  const std::uint8_t* bytes = dbf.recordBytes(recno);
  return Record(dbf.layoutPtr(), std::vector<std::uint8_t>(bytes, bytes + dbf.layout().recordLength()), recno);
}

Record Table::blankRecord() const {
  const auto& layout = impl_->dbf().layoutPtr();
  return Record(layout, layout->blankRecord(), 0);
}

Cursor Table::cursor(std::optional<std::size_t> tag) {
  if (!tag) return Cursor(std::make_unique<detail::PhysicalCursor>(impl_->dbf(), *impl_));
  requireTag(*impl_, *tag);
  return Cursor(impl_->mdx()->cursor(*tag));
}

std::string Table::keyOf(std::size_t tag, const Record& record) const {
  requireTag(*impl_, tag);
  if (record.bytes().size() != impl_->dbf().layout().recordLength())
    throw EngineError(ErrorCode::InvalidArgument, "The record does not belong to this table.",
                      {"File: " + impl_->path()});
  return impl_->mdx()->keyOf(tag, record.bytes().data());
}

std::uint32_t Table::append(const Record& record) {
  impl_->requireWritable();
  requireOwnRecord(*impl_, record);
  return detail::Post::append(*impl_, {record.bytes()});
}

std::uint32_t Table::appendAll(const std::vector<Record>& records) {
  impl_->requireWritable();
  if (records.empty()) return 0;
  std::vector<std::vector<std::uint8_t>> bytes;
  bytes.reserve(records.size());
  for (const Record& record : records) {
    requireOwnRecord(*impl_, record);
    bytes.push_back(record.bytes());
  }
  return detail::Post::append(*impl_, std::move(bytes));
}

void Table::rewrite(std::uint32_t recno, const Record& record) {
  impl_->requireWritable();
  requireOwnRecord(*impl_, record);
  const std::uint8_t flag = record.bytes()[0];
  if (flag != ' ' && flag != '*')
    throw EngineError(ErrorCode::InvalidArgument, "The record's delete flag is neither ' ' nor '*'.",
                      {"File: " + impl_->path()});
  detail::Post::change(*impl_, recno, [&](const std::vector<std::uint8_t>&, std::vector<std::uint8_t>& after) {
    after = record.bytes();
    return true;
  });
}

std::optional<Record> Table::markDeleted(std::uint32_t recno) {
  impl_->requireWritable();
  std::optional<std::vector<std::uint8_t>> written;
  detail::Post::change(*impl_, recno, [&](const std::vector<std::uint8_t>& before, std::vector<std::uint8_t>& after) {
    if (before[0] == '*') return false;
    after = before;
    after[0] = '*';
    written = after;
    return true;
  });
  if (!written) return std::nullopt;
  return Record(impl_->dbf().layoutPtr(), std::move(*written), recno);
}

bool Table::recall(std::uint32_t recno, const Record& deleted) {
  impl_->requireWritable();
  requireOwnRecord(*impl_, deleted);
  if (!deleted.isDeleted()) return false;
  bool done = false;
  detail::Post::change(*impl_, recno, [&](const std::vector<std::uint8_t>& before, std::vector<std::uint8_t>& after) {
    if (before != deleted.bytes()) return false;
    after = before;
    after[0] = ' ';
    done = true;
    return true;
  });
  return done;
}

void Table::lockRecord(std::uint32_t recno) {
  auto& m = *impl_;
  m.requireWritable();
  m.checkFiles();
  if (recno == 0 || (recno > m.dbf().recordCount() && recno > m.committedCount())) m.notFound(recno);
  m.locks().lockRecord(recno);
}

void Table::unlockRecord(std::uint32_t recno) { impl_->locks().unlockRecord(recno); }

void Table::checkFiles() { impl_->checkFiles(); }

bool Table::changedSince(ChangeMark& mark) {
  auto& m = *impl_;
  // A network client shows what the server holds only when it looks again,
  // which it does when a lock is taken. Posts hold both locks exclusively, so
  // holding them shared also keeps the marks from being read half written.
  // No lock of ours is held between table calls, so they are taken on the
  // descriptors directly, and only if free: a poll never waits.
  const bool lockFirst = m.isNetwork() && !m.isExclusive();
  LockHold header;
  LockHold index;
  if (lockFirst) {
    header = LockHold::tryTake(m.dbf().file(), detail::lock::header, File::LockKind::Shared);
    if (header.isHeld() && m.mdx())
      index = LockHold::tryTake(m.mdx()->file(), detail::lock::index, File::LockKind::Shared);
  }
  m.checkFiles();
  if (lockFirst && (!header.isHeld() || (m.mdx() && !index.isHeld()))) return true;  // a post is under way

  ChangeMark now;
  m.dbfWatch().appendMark(m.dbf().file(), now.bytes_);
  if (m.mdx()) m.mdxWatch()->appendMark(m.mdx()->file(), now.bytes_);
  if (now == mark) return false;
  mark = std::move(now);
  return true;
}

bool Table::isOnNetworkFolder() const noexcept { return impl_->isNetwork(); }

VerifyReport Table::verify() {
  auto& m = *impl_;
  VerifyReport report;
  // Under the header and index locks, shared, a stretch at a time; a pass
  // that saw the table change between two stretches starts over, so the
  // report is of one state of the table (post/VerifyStretches.h).
  detail::VerifyStretches stretches(m);
  for (;;) {
    stretches.start();
    try {
      // Every record once in file order, then once per tag in file order
      // and its tree in the tag's order.
      const detail::RecordSource::Walk walk(m.dbf(), detail::RecordSource::Order::File);
      report.problems = detail::DbfVerifier::problems(m.dbf(), stretches);
      report.warnings.clear();
      if (m.mdx()) {
        m.mdx()->refresh();
        for (auto& p : m.mdx()->verify(&stretches)) report.problems.push_back(std::move(p));
        report.warnings = m.mdx()->verifyWarnings();
      }
      break;
    } catch (const detail::LockStretch::Changed&) {
      continue;
    }
  }
  stretches.finish();
  // A rebuild killed before its rename leaves the index it was building
  // beside the old one: never used by any program, and replaced by the next
  // rebuild, but worth a word, since nothing else would ever mention it.
  const std::string indexName = m.indexPath().empty() ? detail::FileLookup::indexNameFor(detail::FileLookup::resolved(m.path()))
                                                  : detail::FileLookup::resolved(m.indexPath());
  struct stat leftover {};
  if (::lstat((indexName + ".new").c_str(), &leftover) == 0)
    report.warnings.push_back(indexName + ".new is left from a rebuild of the index that did not finish; no program "
                              "uses it, the next rebuild replaces it, and it may be removed.");
  report.ok = report.problems.empty();
  return report;
}

}  // namespace dbf
