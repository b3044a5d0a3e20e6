#include "post/Post.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dbf/BinaryField.h"
#include "dbf/DbaseDate.h"
#include "dbf/DbfFile.h"
#include "dbf/DbfHeader.h"
#include "dbf/DbfVerifier.h"
#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "mdx/MdxLayout.h"
#include "mdx/IndexUpdate.h"
#include "mdx/MdxFile.h"
#include "os/LittleEndian.h"
#include "post/OnceHook.h"
#include "post/OpenTable.h"

namespace dbf::detail {

namespace {

std::atomic<Post::Fault> nextFault{Post::Fault::None};
OnceHook nextAppendHook;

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

using Clock = std::chrono::steady_clock;

// Looks at busy() until it is false, holding none of the table's locks,
// after sleeps of 100 µs growing to longest: false iff it was still true
// at the deadline.
bool waitWhile(const std::function<bool()>& busy, Clock::time_point deadline,
               std::chrono::microseconds longest = std::chrono::microseconds(400)) {
  auto pause = std::chrono::microseconds(100);
  while (busy()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < longest) pause *= 2;
  }
  return true;
}

// The count the header gives now, read under no lock; 0 when the header
// cannot be read (the post's checks say why).
std::uint32_t countNow(DbfFile& dbf) {
  std::uint8_t head[DbfHeader::kRecordCountAt + 4];
  try {
    dbf.readHeaderNow(head, sizeof head);
  } catch (const EngineError&) {
    return 0;
  }
  return le::load32(head + DbfHeader::kRecordCountAt);
}

// The whole records the file holds past count.
std::uint32_t recordsPastCount(DbfFile& dbf, std::uint64_t count) {
  const std::uint64_t whole = dbf.wholeRecords(dbf.file().size());
  return whole > count ? static_cast<std::uint32_t>(std::min<std::uint64_t>(whole - count, UINT32_MAX)) : 0;
}

EngineError tableFull(const OpenTable& table) {
  return EngineError(ErrorCode::InvalidArgument,
                     "The table is full: dBASE tables hold at most " + std::to_string(lock::maxLockableRecord) +
                         " records.",
                     {"File: " + table.path()});
}

EngineError tableLocked(const OpenTable& table) {
  return EngineError(ErrorCode::TableLocked, "Table is locked by another user.", {"File: " + table.path()});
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
  // An append takes its new numbers' locks after Begin (append).
  if (f.appending && !f.recordLocked && step != Step::Begin) broken(1, step, "the new records' locks are not held");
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

void Post::runInNextAppendForTesting(std::function<void()> fn) {
  nextAppendHook.set(std::move(fn));
}

Post::Post(OpenTable& table, bool appending)
    : table_(table), journal_(table.journal()), appending_(appending), fault_(nextFault.exchange(Fault::None)) {}

// A post given up before its commit wrote nothing: its journal goes.
Post::~Post() { journal_.cancel(); }

std::uint32_t Post::append(OpenTable& table, std::vector<std::vector<std::uint8_t>> records) {
  if (records.empty()) throw EngineError(ErrorCode::InvalidArgument, "Nothing to append.", {"File: " + table.path()});
  if (records.size() > lock::maxLockableRecord) throw tableFull(table);
  const auto n = static_cast<std::uint32_t>(records.size());
  // TDbf numbers its append after the file's last whole record, skipping
  // every number whose byte is held, locks that number's byte before it
  // waits for its header lock, and under that lock writes the count + 1,
  // whatever its number: it counts on each byte it skipped being an append
  // that counts itself. So a post of ours takes the bytes of all its
  // numbers, under the header lock, only where little but a failing write
  // or sync can stop it any more: with an index, once its changes are
  // gathered (the index may refuse the post), before the journal is
  // written; without one, at once (appendOnce). One held then is TDbf's
  // append in flight, waiting for the header lock we hold: the post is
  // dropped, nothing written, and made again once that append has counted
  // itself. Held by us, they make every TDbf append that starts meanwhile
  // take the number after ours, and count itself after us.
  // What does not hold: a post that took them and is then refused or fails
  // (a full disk, an I/O error; without an index also a table lost,
  // damaged or full, a counter at its last value) while such a TDbf append
  // waits leaves TDbf's record
  // past the count, over our numbers' empty records; and TDbf reads the
  // file's size a moment before it tries the byte, so a whole post of ours
  // that falls between the two is written over by TDbf's record, as
  // another TDbf's append would be. With an index, a TDbf appending in a
  // loop may keep an append of ours out until it is refused.
  // Each wait is for another program's append, which takes moments: all
  // of them together for lock::retryMs from the first, as for a lock.
  std::optional<Clock::time_point> deadline;
  for (;;) {
    std::uint32_t first = 0;
    const Busy busy = appendOnce(table, records, first);
    if (busy == Busy::No) return first;
    if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(lock::retryMs);
    bool waited = true;
    switch (busy) {
      case Busy::Numbers:
        // Until that append has counted itself, and no longer: a TDbf
        // appending in a loop takes its next number moments after it lets
        // go of the last, while we are still asleep.
        waited = waitWhile(
            [&] { return table.locks().holdsAnyElsewhere(first, n) && countNow(table.dbf()) < first; }, *deadline,
            std::chrono::microseconds(100));
        break;
      case Busy::RecordsPastCount:
        waited = waitWhile([&] { return recordsPastCount(table.dbf(), countNow(table.dbf())) > 0; }, *deadline);
        break;
      case Busy::Rollback:
        std::this_thread::sleep_for(std::chrono::microseconds(400));
        waited = Clock::now() < *deadline;
        break;
      case Busy::No:
        break;
    }
    if (waited) continue;
    if (busy == Busy::RecordsPastCount) {
      // Still so: an append that has not counted itself holds the byte of
      // a number up to the last record (one of the last few), unless the
      // file is damaged. Looked at under no lock, after that long.
      const std::uint32_t count = table.dbf().refreshCount();
      const std::uint32_t last =
          std::min(count + recordsPastCount(table.dbf(), countNow(table.dbf())), lock::maxLockableRecord);
      const std::uint32_t from = last > lock::tdbfAppendersAtOnce ? last - lock::tdbfAppendersAtOnce + 1 : 1;
      if (last == 0 || !table.locks().holdsAnyElsewhere(from, last - from + 1)) {
        const auto problems = DbfVerifier::structureProblems(table.dbf());
        if (!problems.empty())
          throw EngineError(ErrorCode::CorruptTable, problems.front(),
                            {"File: " + table.path(),
                             "The table takes no change until it is repaired; it can still be read."});
      }
    }
    throw tableLocked(table);
  }
}

Post::Busy Post::appendOnce(OpenTable& table, std::vector<std::vector<std::uint8_t>>& records, std::uint32_t& first) {
  DbfFile& dbf = table.dbf();
  const std::size_t recordLength = dbf.layout().recordLength();
  const auto n = static_cast<std::uint32_t>(records.size());
  Post post(table, true);
  post.header_ = table.locks().header(File::LockKind::Exclusive);
  post.append_ = table.locks().append();
  post.index_ = table.locks().index(File::LockKind::Exclusive);
  nextAppendHook.runOnce();
  // Two of TDbf's appends that count themselves out of turn leave, for a
  // moment, the later one's record written past the count, with the
  // earlier one's number, the count's next, free: ours would write over
  // it. Our own dead writer leaves the same, with a journal that is rolled
  // back below. (Acted on once the files are checked: in a file replaced
  // by another table these numbers mean nothing.)
  const std::uint32_t countFound = countNow(dbf);
  const std::uint32_t pastCount = recordsPastCount(dbf, countFound);
  // Without an index nothing refuses an append from here on but a lost or
  // damaged table, a full one, a counter at its last value or a failing
  // write: its numbers are taken at once (see append), so that a TDbf
  // appending in a loop, which holds a number nearly all the time, cannot
  // keep it out.
  if (!table.mdx() && pastCount == 0 && countFound <= lock::maxLockableRecord - n) {
    first = countFound + 1;
    post.record_ = table.locks().newRecords(first, n);
    if (!post.record_.isHeld()) return Busy::Numbers;
  }
  post.checkFiles();
  const bool deadWriter = (post.record_.isHeld() || pastCount > 0) && table.unfinishedPost();
  if (pastCount > 0 && !deadWriter) return Busy::RecordsPastCount;
  // Its rollback may move the count, and TDbf appends that start meanwhile
  // would skip numbers this post may then not take.
  if (deadWriter) post.record_.release();
  try {
    post.beginJournal();
  } catch (const EngineError& e) {
    // A dead writer's post whose rollback would cut the file under a TDbf
    // append in flight (Journal::recover).
    if (e.code() == ErrorCode::TableLocked) return Busy::Rollback;
    throw;
  }
  // Another program may have appended since we last looked.
  const std::uint32_t count = dbf.refreshCount();
  if (count > lock::maxLockableRecord - n) throw tableFull(table);
  if (post.record_.isHeld() && count + 1 != first) post.record_.release();  // the file shorter than its count
  first = count + 1;
  post.countBefore_ = count;
  // A TDbf append in flight already: spared the work of a post it would
  // only stop before its journal.
  if (!post.record_.isHeld() && table.locks().holdsAnyElsewhere(first, n)) return Busy::Numbers;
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
  // From here on, nothing but a failing write or sync stops the post: its
  // numbers, if not taken yet (see append).
  if (!post.record_.isHeld()) post.record_ = table.locks().newRecords(first, n);
  if (!post.record_.isHeld()) return Busy::Numbers;
  post.commit(update.get(), first, bytes, head);
  return Busy::No;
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
  checkFiles();
  beginJournal();
}

void Post::checkFiles() {
  table_.checkFiles();
  table_.checkSingleName();
  filesChecked_ = true;
  checkStep(Step::Begin);
}

void Post::beginJournal() {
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
