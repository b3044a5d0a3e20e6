#include "post/OpenTable.h"

#include <algorithm>
#include <utility>

#include "dbf/DbfVerifier.h"
#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "os/FileIdentity.h"
#include "post/Recovery.h"

namespace dbf::detail {

namespace {

std::vector<std::reference_wrapper<File>> journalled(DbfFile& dbf, MdxFile* mdx) {
  std::vector<std::reference_wrapper<File>> files{dbf.file()};
  if (mdx) files.emplace_back(mdx->file());
  return files;
}

}  // namespace

OpenTable::OpenTable(Parts parts)
    : path_(std::move(parts.path)),
      indexPath_(std::move(parts.indexPath)),
      journalPath_(std::move(parts.journalPath)),
      readOnly_(parts.readOnly),
      exclusive_(parts.exclusive),
      network_(parts.network),
      dbf_(std::move(parts.dbf)),
      mdx_(std::move(parts.mdx)),
      dbfWatch_(std::move(parts.dbfWatch)),
      mdxWatch_(std::move(parts.mdxWatch)),
      mdxMinimum_(parts.mdxMinimum),
      locks_(std::make_unique<TableLocks>(dbf_->file(), mdx_.get(), exclusive_)) {
  if (mdx_) mdx_->setCommittedView(this);
  // The header bytes an append may write besides 0..31 (the level-7
  // counters), the same for every Journal of the table.
  if (!readOnly_) journal_ = std::make_unique<Journal>(journalled(*dbf_, mdx_.get()), journalPath_,
                                                       dbf_->header().counterRanges());
  // The first post's walk of the whole index, made while the user reads.
  if (mdx_ && !readOnly_ && !exclusive_)
    mdx_->learnAhead(dbf_->file().fd(), dbf_->headerLength(),
                     [path = journalPath_] { return Journal::isUnfinished(path); });
}

OpenTable::~OpenTable() { removeSpentJournal(); }

void OpenTable::checkFiles() const {
  dbfWatch_->check(dbf_->file(), dbf_->recordOffset(dbf_->recordCount() + 1));
  if (mdx_) mdxWatch_->check(mdx_->file(), mdxMinimum_);
}

void OpenTable::checkSingleName() const {
  const auto single = [&](const File& file, const char* what) {
    const std::uint64_t links = FileIdentity::of(file).links();
    if (links > 1) throw EngineError(ErrorCode::ReadOnlyFile, "The table can only be opened for reading.",
                                     {"File: " + path_, secondNames(what, links)});
  };
  single(dbf_->file(), "table");
  if (mdx_) single(mdx_->file(), "index");
}

std::string OpenTable::secondNames(const char* what, std::uint64_t links) {
  return std::string("The ") + what + " file has " + std::to_string(links) +
         " names (hard links): a change cut short through one of them could not be undone through another, "
         "so no name takes changes.";
}

void OpenTable::checkStructure() {
  if (structureChecked_) return;
  const std::vector<std::string> problems = DbfVerifier::structureProblems(*dbf_);
  if (!problems.empty())
    throw EngineError(ErrorCode::CorruptTable, problems.front(),
                      {"File: " + path_, "The table takes no change until it is repaired; it can still be read."});
  structureChecked_ = true;
}

void OpenTable::requireWritable() const {
  if (readOnly_) {
    // Opened so because the folder cannot share it: the user hears why.
    std::vector<std::string> details{"File: " + path_};
    if (const std::string& why = dbf_->file().fileSystem().locksStayLocal(); !why.empty()) details.push_back(why);
    throw EngineError(ErrorCode::ReadOnlyTable, "Table is read only.", details);
  }
  // A post rewrites header bytes in place; where this program cannot tell
  // which bytes are its to write, it writes none rather than guess.
  if (const std::string& why = dbf_->header().unwritable(); !why.empty())
    throw EngineError(ErrorCode::Unsupported, why, {"File: " + path_});
}

void OpenTable::notFound(std::uint32_t recno) const {
  throw EngineError(ErrorCode::RecordNotFound,
                    "Record " + std::to_string(recno) + " is not in the table (" +
                        std::to_string(dbf_->recordCount()) + " records).",
                    {"File: " + path_});
}

LockHold OpenTable::readLock() {
  LockHold hold = Recovery::holdFinished(dbf_->file(), exclusive_, journalPath_, [this] { rollBackUnfinishedPost(); });
  // The records are read under this lock: on GlusterFS not from a copy of
  // the file older than another program's last post (File.h).
  if (!exclusive_) dbf_->file().dropClientCopyForReading();
  return hold;
}

bool OpenTable::unfinishedPost() { return Journal::isUnfinished(journalPath_); }

void OpenTable::rollBackUnfinishedPost() {
  Recovery(dbf_->file(), mdx_ ? &mdx_->file() : nullptr, journalPath_, dbf_->header().counterRanges(), exclusive_)
      .run(journal_.get());
}

std::uint32_t OpenTable::committedCount() {
  const auto lock = readLock();
  return dbf_->refreshCount();
}

std::uint32_t OpenTable::readCommitted(std::uint32_t first, std::uint32_t n, std::uint8_t* out) {
  const auto lock = readLock();
  // As readRecord: the count is read again only for records past it.
  std::uint32_t count = dbf_->recordCount();
  if (first > count) count = dbf_->refreshCount();
  if (first < 1 || first > count) return 0;
  return dbf_->readRecordsNow(first, std::min(n, count - first + 1), out);
}

// A finished post keeps its spent journal (header cleared) for the next
// one, which spares two folder syncs per post; the table's close removes
// it, so no stray file outlives the program. Only under the header lock:
// another process may be in the middle of a post with it.
void OpenTable::removeSpentJournal() noexcept {
  if (!posted_ || !journal_) return;
  try {
    // A journal beside a file that is no longer ours is not ours either.
    checkFiles();
    const auto exclusively = File::LockKind::Exclusive;
    LockHold header = exclusive_ ? LockHold::alreadyHeld(exclusively) : TableLocks::tryHeaderOn(dbf_->file());
    if (!header.isHeld()) return;
    // A journal our failed rollback left is applied here: under the index
    // lock too, as every change to the tree is. No cursor of ours holds
    // it now, so it is taken on the descriptor directly.
    LockHold index;
    if (!exclusive_ && mdx_) index = TableLocks::tryIndexOn(mdx_->file());
    if (exclusive_ || !mdx_ || index.isHeld()) {
      try {
        journal_->recover();
      } catch (...) {
        // it stays unfinished: the next open or read applies it
      }
    }
  } catch (...) {
    // Left in place it is harmless: a cleared journal is no journal.
  }
}

}  // namespace dbf::detail
