#include "dbf/DbfFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "dbf/CodePage.h"
#include "dbf/Collation.h"
#include "os/LittleEndian.h"
#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

// Helpers for a scattered walk's batches of at least this many reads
// (positioned reads, after close records are joined): below it, handing
// the reads over costs about what sharing them saves (bench_read_many: 8
// reads take as long with six helpers as alone, longer with one).
constexpr std::size_t kHelpedFromReads = 16;

// Records closer than kJoinGap are read together: copying the bytes
// between them costs less than another system call. A run ends at
// kRunBytes, so that its staging stays small.
constexpr std::uint64_t kJoinGap = 2048;
constexpr std::uint64_t kRunBytes = 64 * 1024;

constexpr unsigned kAsShipped = ~0U;
std::atomic<unsigned> helpersAsked{kAsShipped};

}  // namespace

void DbfFile::corrupt(const std::string& text) const {
  throw EngineError(ErrorCode::CorruptTable, text, {"File: " + file_.path()});
}

DbfFile::DbfFile(File file, int defaultCodePage) : file_(std::move(file)) {
  const std::uint64_t size = file_.size();
  header_ = std::make_unique<const DbfHeader>(file_, size);
  headerLength_ = header_->headerLength();
  recordLength_ = header_->recordLength();
  count_ = header_->recordCount();

  const std::uint64_t capacity = wholeRecords(size);
  if (capacity < count_)
    corrupt("Corrupt table: the header counts " + std::to_string(count_) + " records, but the file holds only " +
            std::to_string(capacity) + ".");

  std::shared_ptr<const CodePage> codePage;
  try {
    // The id at byte 29 decides; a level-7 table that records none may
    // still name its driver at bytes 32-63.
    int number = CodePage::codePageForDriver(header_->languageDriver(), 0);
    if (number == 0) number = CodePage::codePageForDriverName(header_->languageDriverName()).value_or(defaultCodePage);
    codePage = std::make_shared<const CodePage>(number);
  } catch (const EngineError& e) {
    throw EngineError(e.code(), e.text(), {"File: " + file_.path()});
  }
  // The driver is only a claim about the order of the tags' keys: the
  // index side confirms it against the stored keys before the first write.
  const std::string& name = header_->languageDriverName();
  layout_ = std::make_shared<const Layout>(header_->fields(), recordLength_, std::move(codePage), file_.path(),
                                           header_->level(), Collation::forTable(header_->languageDriver(), name),
                                           Collation::driverLabel(header_->languageDriver(), name));
  record_.resize(recordLength_);
}

DbfFile::~DbfFile() = default;

void DbfFile::helpersForTesting(std::optional<unsigned> helpers) noexcept {
  helpersAsked = helpers.value_or(kAsShipped);
}

void DbfFile::endWalk(Order order) noexcept {
  std::uint32_t& walks = order == Order::File ? fileWalks_ : scatteredWalks_;
  if (walks == 0 || --walks > 0) return;
  if (order == Order::File) {
    // What the window held is the caller's to trust no longer (invariant 5).
    aheadCount_ = 0;
    std::vector<std::uint8_t>().swap(ahead_);
    return;
  }
  // The helpers go with the walk: between walks no thread waits or spins.
  helpers_.reset();
  helpersTried_ = false;
  laneFiles_.clear();
  std::vector<std::vector<std::uint8_t>>().swap(staging_);
}

std::uint32_t DbfFile::refreshCount() {
  std::uint8_t bytes[4];
  if (file_.readAt(DbfHeader::kRecordCountAt, bytes, sizeof bytes) != sizeof bytes)
    corrupt("Corrupt table: the file shrank below its header.");
  const std::uint32_t claimed = le::load32(bytes);
  const std::uint64_t size = file_.size();
  const std::uint64_t capacity = wholeRecords(size);
  if (capacity < count_ && claimed >= count_)
    corrupt("Corrupt table: the file shrank; it holds " + std::to_string(capacity) + " of its " +
            std::to_string(count_) + " records.");
  // Another program appends by writing the count before the record (FORMAT.md
  // §1.6): until the record lands, only the records the file holds count.
  const std::uint64_t now = std::min<std::uint64_t>(claimed, capacity);
  count_ = static_cast<std::uint32_t>(now);
  return count_;
}

void DbfFile::notInTable(std::uint32_t recno, std::uint64_t records) const {
  throw EngineError(ErrorCode::RecordNotFound,
                    "Record " + std::to_string(recno) + " is not in the table (" + std::to_string(records) +
                        " records).",
                    {"File: " + file_.path()});
}

void DbfFile::beyondFile(std::uint32_t recno) {
  // Cut by another program since the count was read: the record is gone.
  // The count stays as it was, so the next refreshCount says how the file
  // shrank.
  notInTable(recno, wholeRecords(file_.size()));
}

const std::uint8_t* DbfFile::aheadRecord(std::uint32_t recno) {
  if (recno < aheadFirst_ || recno - aheadFirst_ >= aheadCount_) {
    // A window of about 1 MB: the cost of one read spread over thousands of
    // records, in memory that stays the same whatever the table's size.
    constexpr std::size_t kAheadBytes = 1 << 20;
    const auto span = static_cast<std::uint32_t>(std::max<std::size_t>(1, kAheadBytes / recordLength_));
    const std::uint32_t n = std::min(span, count_ - recno + 1);
    ahead_.resize(std::size_t{n} * recordLength_);
    aheadCount_ = 0;
    const std::uint32_t got = readRecordsNow(recno, n, ahead_.data());
    if (got == 0) beyondFile(recno);
    aheadFirst_ = recno;
    aheadCount_ = got;
  }
  return ahead_.data() + std::size_t{recno - aheadFirst_} * recordLength_;
}

const std::uint8_t* DbfFile::recordBytes(std::uint32_t recno) {
  if (recno < 1 || recno > count_) notInTable(recno, count_);
  if (fileWalks_ > 0) return aheadRecord(recno);
  readRecordNow(recno, record_.data());
  return record_.data();
}

void DbfFile::readMany(std::size_t n, const std::uint32_t* recnos, std::uint8_t* const* outs, std::uint8_t* ok) {
  sorted_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    ok[i] = 0;
    if (recnos[i] >= 1 && recnos[i] <= count_) sorted_.emplace_back(recnos[i], static_cast<std::uint32_t>(i));
  }
  if (sorted_.empty()) return;
  std::sort(sorted_.begin(), sorted_.end());
  runs_.clear();
  for (std::size_t k = 0; k < sorted_.size(); ++k) {
    const std::uint64_t at = recordOffset(sorted_[k].first);
    if (!runs_.empty()) {
      Run& last = runs_.back();
      const std::uint64_t end = last.from + last.bytes;
      // The same record twice lies inside the run already.
      if (at + recordLength_ <= end) {
        last.end = static_cast<std::uint32_t>(k + 1);
        continue;
      }
      if (at <= end + kJoinGap && at + recordLength_ - last.from <= kRunBytes) {
        last.bytes = static_cast<std::uint32_t>(at + recordLength_ - last.from);
        last.end = static_cast<std::uint32_t>(k + 1);
        continue;
      }
    }
    runs_.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1), at, recordLength_, 0});
  }

  Batch batch{this, outs};
  const bool helped = scatteredWalks_ > 0 && runs_.size() >= kHelpedFromReads && startHelpers();
  if (!helped) {
    if (staging_.empty()) staging_.resize(1);
    for (std::size_t r = 0; r < runs_.size(); ++r) readRun(batch, r, 0);
  } else {
    helpers_->run(runs_.size(), [](void* context, std::size_t r, unsigned lane) {
      auto& b = *static_cast<Batch*>(context);
      b.file->readRun(b, r, lane);
    }, &batch);
  }
  // Here, not on the helpers: neighbouring flags are one line of memory.
  for (const Run& run : runs_) {
    for (std::uint32_t k = run.first; k < run.end; ++k)
      ok[sorted_[k].second] = recordOffset(sorted_[k].first) + recordLength_ <= run.from + run.got ? 1 : 0;
  }
}

bool DbfFile::startHelpers() noexcept {
  if (!helpersTried_) {
    // Tried once a walk: a system that refuses threads is not asked at
    // every batch, and its walk reads on the caller's thread.
    helpersTried_ = true;
    try {
      const unsigned asked = helpersAsked.load(std::memory_order_relaxed);
      auto pool = std::make_unique<ReadPool>(asked != kAsShipped ? asked
                                                                 : ReadPool::helpersFor(std::thread::hardware_concurrency()));
      staging_.resize(pool->helpers() + 1);
      laneFiles_.clear();
      laneFiles_.resize(pool->helpers());
      for (File& lane : laneFiles_) {
        try {
          lane = file_.reopenForReading();
        } catch (const EngineError&) {
          // No /proc: the lane reads through file_, which takes that too.
        }
      }
      if (pool->helpers() > 0) helpers_ = std::move(pool);
    } catch (const std::bad_alloc&) {
      helpers_.reset();
    }
  }
  return helpers_ && helpers_->helpers() > 0;
}

void DbfFile::readRun(const Batch& batch, std::size_t r, unsigned lane) {
  Run& run = runs_[r];
  const File& file = lane > 0 && laneFiles_[lane - 1].isOpen() ? laneFiles_[lane - 1] : file_;
  if (run.end - run.first == 1) {
    run.got = static_cast<std::uint32_t>(file.readAt(run.from, batch.outs[sorted_[run.first].second], run.bytes));
    return;
  }
  std::vector<std::uint8_t>& staging = staging_[lane];
  staging.resize(run.bytes);
  run.got = static_cast<std::uint32_t>(file.readAt(run.from, staging.data(), run.bytes));
  for (std::uint32_t k = run.first; k < run.end; ++k) {
    const std::uint64_t at = recordOffset(sorted_[k].first) - run.from;
    if (at + recordLength_ <= run.got) std::memcpy(batch.outs[sorted_[k].second], staging.data() + at, recordLength_);
  }
}

void DbfFile::readRecordNow(std::uint32_t recno, std::uint8_t* out) {
  if (file_.readAt(recordOffset(recno), out, recordLength_) != recordLength_) beyondFile(recno);
}

std::uint32_t DbfFile::readRecordsNow(std::uint32_t first, std::uint32_t n, std::uint8_t* out) {
  const std::size_t got = file_.readAt(recordOffset(first), out, std::size_t{n} * recordLength_);
  return static_cast<std::uint32_t>(got / recordLength_);
}

void DbfFile::readHeaderNow(std::uint8_t* out, std::size_t n) {
  if (file_.readAt(0, out, n) != n) corrupt("Corrupt table: the file shrank below its header.");
}

}  // namespace dbf::detail
