#include "post/Post.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dbf/BinaryField.h"
#include "dbf/DbaseDate.h"
#include "dbf/DbfFile.h"
#include "dbf/DbfHeader.h"
#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "mdx/MdxLayout.h"
#include "mdx/IndexUpdate.h"
#include "mdx/MdxFile.h"
#include "os/LittleEndian.h"
#include "post/OpenTable.h"

namespace dbf::detail {

namespace {

std::atomic<Post::Fault> nextFault{Post::Fault::None};

const char* when(Post::Step step) {
  switch (step) {
    case Post::Step::Begin: return "before the journal begins";
    case Post::Step::Commit: return "before the journal is committed";
    case Post::Step::Write: return "before the files are written";
    case Post::Step::Spend: return "before the journal is spent";
    case Post::Step::Done: return "as the post is done";
    case Post::Step::Restore: return "before a recovery restores the files";
  }
  return "";
}

[[noreturn]] void broken(int invariant, Post::Step step, const std::string& what) {
  throw EngineError(ErrorCode::InvalidArgument,
                    "Post invariant " + std::to_string(invariant) + " broken " + when(step) + ": " + what + ".");
}

std::string placeOf(const Post::Facts::Write& w) {
  return "the " + std::string(w.what) + " at offset " + std::to_string(w.offset) + " (" + std::to_string(w.length) +
         " bytes)";
}

}  // namespace

void Post::check(Step step, const Facts& f) {
  const int locks = step == Step::Restore ? 11 : 1;
  if (!f.headerExclusive) broken(locks, step, "the header lock is not held exclusively");
  if (f.hasIndex && !f.indexExclusive) broken(locks, step, "the index lock is not held exclusively");
  if (step == Step::Restore) return;
  if (f.appending && !f.appendLocked) broken(1, step, "the append lock is not held");
  if (f.appending && !f.recordLocked) broken(1, step, "the new record's lock is not held");
  if (!f.appending && !f.recordLocked) broken(1, step, "the record's lock is not held");
  switch (step) {
    case Step::Begin:
      if (!f.filesChecked) broken(2, step, "the files were not checked to be the ones opened");
      break;
    case Step::Commit:
      if (!f.structureChecked) broken(2, step, "the table's structure was not checked as verify checks it");
      for (const auto& c : f.counters)
        if (c.given < c.floor)
          broken(13, step, "the autoincrement value " + std::to_string(c.given) + " is one the column holds (it holds up to " +
                               std::to_string(c.floor - 1) + ")");
      if (f.journal != Journal::State::Collecting) broken(3, step, "the journal was not begun afresh");
      for (const auto& w : f.writes)
        if (!w.imaged) broken(4, step, placeOf(w) + " has no before-image");
      for (const auto& w : f.writes)
        if (!w.allowed) broken(5, step, placeOf(w) + " is not a post's to write");
      for (const auto& w : f.writes)
        if (!w.recorded) broken(14, step, placeOf(w) + " is not in the journal with the bytes it writes");
      if (f.countWritten != std::uint64_t{f.countBefore} + f.appended)
        broken(14, step, "the header counts " + std::to_string(f.countWritten) + " records; the table holds " +
                             std::to_string(f.countBefore) + " and the post appends " + std::to_string(f.appended));
      break;
    case Step::Write:
      if (f.journal != Journal::State::Committed) broken(6, step, "the journal is not committed and synced");
      break;
    case Step::Spend:
      if (f.journal != Journal::State::Synced) broken(7, step, "the files are not synced");
      break;
    case Step::Done:
      if (f.journal != Journal::State::Idle) broken(8, step, "the journal is not spent");
      break;
    case Step::Restore: break;
  }
}

void Post::breakNextPostForTesting(Fault fault) noexcept {
  if constexpr (kChecked) nextFault = fault;
}

Post::Post(OpenTable& table, bool appending)
    : table_(table), journal_(table.journal()), appending_(appending), fault_(nextFault.exchange(Fault::None)) {}

// A post given up before its commit wrote nothing: its journal goes.
Post::~Post() { journal_.cancel(); }

std::uint32_t Post::append(OpenTable& table, std::vector<std::vector<std::uint8_t>> records) {
  DbfFile& dbf = table.dbf();
  const std::size_t recordLength = dbf.layout().recordLength();
  if (records.empty()) throw EngineError(ErrorCode::InvalidArgument, "Nothing to append.", {"File: " + table.path()});
  const auto full = [&](std::uint64_t count) {
    if (records.size() > lock::maxLockableRecord || count > lock::maxLockableRecord - records.size())
      throw EngineError(ErrorCode::InvalidArgument,
                        "The table is full: dBASE tables hold at most " + std::to_string(lock::maxLockableRecord) +
                            " records.",
                        {"File: " + table.path()});
  };
  full(0);
  const auto n = static_cast<std::uint32_t>(records.size());
  // TDbf locks the number it appends (the one after the file's last whole
  // record, or the first after it whose byte is free) before it waits for
  // the header lock, and counts its record under it. So the numbers are
  // taken here under the header lock, all n of them, and only if free at
  // once: a wait for one there could wait on a TDbf waiting for us. One
  // held is a TDbf append in flight: everything is let go of until it is
  // done. While we hold them, and so while our post is under way, TDbf
  // appends the number after our last and counts it after ours.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock::retryMs);
  // The count in the header now, before the checks and before a dead
  // writer's post is rolled back, and not kept: the numbers to lock before
  // the post begins. The one we knew when it cannot be read (the checks
  // say why).
  const auto countNow = [&]() -> std::uint32_t {
    std::uint8_t head[DbfHeader::kRecordCountAt + 4];
    try {
      dbf.readHeaderNow(head, sizeof head);
    } catch (const EngineError&) {
      return dbf.recordCount();
    }
    return std::min(le::load32(head + DbfHeader::kRecordCountAt), lock::maxLockableRecord - n);
  };
  std::unique_ptr<Post> held;
  std::uint32_t count = 0;
  for (;;) {
    auto post = std::unique_ptr<Post>(new Post(table, true));
    post->header_ = table.locks().header(File::LockKind::Exclusive);
    post->append_ = table.locks().append();
    post->index_ = table.locks().index(File::LockKind::Exclusive);
    count = countNow();
    const std::uint32_t locked = count;
    post->record_ = table.locks().newRecords(locked + 1, n);
    if (post->record_.isHeld()) {
      post->begin();
      // Another program may have appended since we last looked, and a dead
      // writer's append is undone now.
      count = dbf.refreshCount();
      full(count);
      if (count != locked) {
        post->record_.release();
        post->record_ = table.locks().newRecords(count + 1, n);
      }
      if (post->record_.isHeld()) {
        held = std::move(post);
        break;
      }
    }
    post.reset();
    auto pause = std::chrono::microseconds(100);
    while (table.locks().holdsAnyElsewhere(count + 1, n)) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::microseconds(400)) pause *= 2;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      throw EngineError(ErrorCode::TableLocked, "Table is locked by another user.", {"File: " + table.path()});
  }
  Post& post = *held;
  const std::uint32_t first = count + 1;
  post.countBefore_ = count;

  // The header as it is now, counters included: another program may have
  // appended, and moved them on, since we last looked.
  std::vector<std::uint8_t> head(dbf.header().postBytes());
  dbf.readHeaderNow(head.data(), head.size());
  // Never a number the column holds already, whatever the counter says.
  const auto& counters = dbf.header().counters();
  const std::vector<std::int64_t>& floors =
      counters.empty() ? std::vector<std::int64_t>{} : table.autoincrementFloors(count);
  // The records one after the other, as they will lie in the file.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(records.size() * recordLength + 1);
  for (std::vector<std::uint8_t>& record : records) {
    record[0] = ' ';
    for (std::size_t i = 0; i < counters.size(); ++i) {
      const auto& c = counters[i];
      const FieldDescriptor& f = dbf.layout().fields()[c.field];
      const auto counter = static_cast<std::int32_t>(le::load32(head.data() + c.offset));
      if (!DbfHeader::giveNextValue(head.data() + c.offset, record.data() + f.offset, floors[i]))
        throw EngineError(ErrorCode::InvalidArgument,
                          "The autoincrement column " + f.name + " has given its last value (" +
                              std::to_string(std::max<std::int64_t>(counter, floors[i] - 1)) +
                              "); no record can be appended.",
                          {"File: " + table.path()});
      post.given_.push_back(
          {static_cast<std::int64_t>(binary_field::number('+', record.data() + f.offset)), floors[i]});
    }
    bytes.insert(bytes.end(), record.begin(), record.end());
  }

  std::unique_ptr<IndexUpdate> update;
  if (MdxFile* mdx = table.mdx()) {
    mdx->refresh();
    mdx->writableCheck();
    update = mdx->beginUpdate();
    for (std::uint32_t i = 0; i < n; ++i) update->recordInserted(first + i, bytes.data() + i * recordLength);
  }
  storeToday(head.data() + DbfHeader::kDateAt);
  le::store32(head.data() + DbfHeader::kRecordCountAt, count + n);
  bytes.push_back(DbfHeader::kEndOfFile);
  post.records_ = n;
  post.commit(update.get(), first, bytes, head);
  return first;
}

void Post::change(OpenTable& table, std::uint32_t recno, const Edit& edit) {
  DbfFile& dbf = table.dbf();
  if (recno == 0 || (recno > dbf.recordCount() && recno > table.committedCount())) table.notFound(recno);
  Post post(table, false);
  // Another description's row lock keeps us out; ours (or one we take now)
  // keeps the others out while we write.
  post.record_ = table.locks().record(recno);
  post.header_ = table.locks().header(File::LockKind::Exclusive);
  post.index_ = table.locks().index(File::LockKind::Exclusive);
  post.begin();
  post.countBefore_ = dbf.refreshCount();
  if (recno > post.countBefore_) table.notFound(recno);
  std::vector<std::uint8_t> before(dbf.layout().recordLength());
  dbf.readRecordNow(recno, before.data());
  std::vector<std::uint8_t> after;
  if (!edit(before, after)) return;
  // An autoincrement value is the table's, given once by the append.
  for (const auto& c : dbf.header().counters()) {
    const FieldDescriptor& f = dbf.layout().fields()[c.field];
    std::copy(before.begin() + f.offset, before.begin() + f.offset + f.length, after.begin() + f.offset);
  }

  std::unique_ptr<IndexUpdate> update;
  if (MdxFile* mdx = table.mdx()) {
    mdx->refresh();
    mdx->writableCheck();
    update = mdx->beginUpdate();
    update->recordChanged(recno, before.data(), after.data());
  }
  std::vector<std::uint8_t> head(DbfHeader::kFileHeaderBytes);
  dbf.readHeaderNow(head.data(), head.size());
  storeToday(head.data() + DbfHeader::kDateAt);
  post.commit(update.get(), recno, after, head);
}

void Post::begin() {
  table_.checkFiles();
  table_.checkSingleName();
  filesChecked_ = true;
  checkStep(Step::Begin);
  // Rolls back a crashed writer's post first, under our locks.
  journal_.begin();
  // Only then: a dead writer's half-written append is no damage.
  table_.checkStructure();
  structureChecked_ = true;
}

void Post::commit(IndexUpdate* update, std::uint32_t recno, const std::vector<std::uint8_t>& record,
                  const std::vector<std::uint8_t>& head) {
  DbfFile& dbf = table_.dbf();
  std::vector<IndexUpdate::Page> pages;
  if (update) pages = update->pages();
  const std::uint64_t recordOffset = dbf.recordOffset(recno);
  if constexpr (kChecked) {
    recno_ = recno;
    for (const auto& page : pages) planned_.push_back({1, "index page", page.offset, &page.bytes});
    planned_.push_back({0, "record", recordOffset, &record});
    planned_.push_back({0, "header", 0, &head});
  }

  // With the bytes each write puts there: a recovery applies the journal
  // only to files that hold, at each, the old bytes or these (invariant 14).
  for (const auto& page : pages) journal_.saveWrite(1, page.offset, page.bytes.data(), page.bytes.size());
  if (fault_ == Fault::HeaderImagedOnly) {
    journal_.saveBeforeImage(0, 0, head.size());
  } else if (fault_ != Fault::SkipHeaderImage) {
    journal_.saveWrite(0, 0, head.data(), head.size());
  }
  journal_.saveWrite(0, recordOffset, record.data(), record.size());
  if (fault_ == Fault::LetGoOfIndexLock) index_.release();
  checkStep(Step::Commit);

  const auto write = [&] {
    checkStep(Step::Write);
    for (const auto& page : pages) table_.mdx()->file().writeAt(page.offset, page.bytes.data(), page.bytes.size());
    // No sync between the records and the header that counts them: the
    // write records let a recovery undo any order a power cut leaves
    // (invariant 14).
    dbf.file().writeAt(recordOffset, record.data(), record.size());
    dbf.file().writeAt(0, head.data(), head.size());
  };
  if (fault_ == Fault::WriteBeforeCommit) write();
  journal_.commitBeforeImages();
  table_.notePosted();
  try {
    write();
    if (fault_ != Fault::SkipFileSync) journal_.syncFiles();
    checkStep(Step::Spend);
    journal_.spend();
  } catch (...) {
    if (journal_.state() == Journal::State::Committed || journal_.state() == Journal::State::Synced) {
      try {
        journal_.rollback();
      } catch (...) {
        // RollbackFailed: the journal stays on disk, and this table takes
        // no post until the next read, open or post rolls it back.
      }
    }
    throw;
  }
  checkStep(Step::Done);
  // The post is in the files now. A failure to bring our cached view up
  // to date must not report it as failed: the caller would post the row
  // a second time. The next read or write re-reads what changed.
  try {
    if (update) table_.mdx()->applied(*update);
    dbf.refreshCount();
  } catch (...) {
    // cached state only; the files are right
  }
}

void Post::checkStep(Step step) const {
  if constexpr (kChecked) check(step, facts(step));
}

Post::Facts Post::facts(Step step) const {
  Facts f;
  f.appending = appending_;
  f.hasIndex = table_.mdx() != nullptr;
  f.recordLocked = record_.isExclusive() && (appending_ || record_.holdsPeer());
  f.headerExclusive = header_.isExclusive() && header_.holdsPeer();
  f.appendLocked = append_.isExclusive();
  f.indexExclusive = index_.isExclusive() && index_.holdsPeer();
  f.filesChecked = filesChecked_;
  f.structureChecked = structureChecked_;
  f.journal = journal_.state();
  for (const auto& [given, floor] : given_) f.counters.push_back({given, floor});
  f.countBefore = countBefore_;
  f.appended = appending_ ? records_ : 0;
  if (step != Step::Commit) return f;
  DbfFile& dbf = table_.dbf();
  for (const Planned& p : planned_) {
    Facts::Write w;
    w.what = p.what;
    w.offset = p.offset;
    w.length = p.bytes->size();
    w.imaged = journal_.covers(p.file, p.offset, w.length);
    w.recorded = journal_.recordsWrite(p.file, p.offset, w.length);
    if (p.file == 0 && p.offset == 0 && w.length >= DbfHeader::kRecordCountAt + 4)
      f.countWritten = le::load32(p.bytes->data() + DbfHeader::kRecordCountAt);
    const std::vector<std::uint8_t>& bytes = *p.bytes;
    if (p.file == 1) {
      constexpr std::uint64_t block = mdx::kPageBytes;
      w.allowed = f.hasIndex && p.offset % block == 0 && w.length % block == 0 && w.length > 0;
    } else if (p.offset != 0) {
      const std::uint64_t length = std::uint64_t{dbf.layout().recordLength()} * records_ + (appending_ ? 1 : 0);
      w.allowed = p.offset == dbf.recordOffset(recno_) && w.length == length &&
                  (!appending_ || (!bytes.empty() && bytes.back() == DbfHeader::kEndOfFile));
    } else if (w.length >= DbfHeader::kFileHeaderBytes && w.length <= dbf.header().postBytes()) {
      // Every byte but the date, the count and an append's counters as the
      // file holds it now.
      std::vector<std::uint8_t> now(bytes.size());
      dbf.readHeaderNow(now.data(), now.size());
      w.allowed = true;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i >= DbfHeader::kDateAt && i < DbfHeader::kHeaderLengthAt) continue;
        const bool counter = appending_ && std::any_of(dbf.header().counters().begin(), dbf.header().counters().end(),
                                                       [i](const auto& c) { return i >= c.offset && i < c.offset + 4; });
        if (!counter && bytes[i] != now[i]) w.allowed = false;
      }
    }
    f.writes.push_back(w);
  }
  return f;
}

}  // namespace dbf::detail
