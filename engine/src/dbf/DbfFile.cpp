#include "dbf/DbfFile.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "dbf/CodePage.h"
#include "dbf/Collation.h"
#include "os/LittleEndian.h"
#include "engine/EngineError.h"

namespace dbf::detail {

namespace {

// Reading a mapping where another program has cut the file raises SIGBUS.
// Mapped records are copied out under this guard, which turns that signal
// into a failed copy: a SIGBUS while a copy of this thread runs jumps back
// into the copy; any other goes to the handler that was there before, as if
// this one did not exist.
thread_local sigjmp_buf* tCopying = nullptr;
struct sigaction previousBusHandler {};

void onBus(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* copying = tCopying) {
    tCopying = nullptr;
    siglongjmp(*copying, 1);
  }
  if (previousBusHandler.sa_flags & SA_SIGINFO) {
    previousBusHandler.sa_sigaction(signal, info, context);
  } else if (previousBusHandler.sa_handler != SIG_DFL && previousBusHandler.sa_handler != SIG_IGN) {
    previousBusHandler.sa_handler(signal);
  } else {
    // Returning re-runs the faulting access, which now meets the default
    // action: the crash the fault would have been without us.
    ::sigaction(SIGBUS, &previousBusHandler, nullptr);
  }
}

void guardMappedReads() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = &onBus;
    // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, with
    // no signal mask to save and restore on every copy.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusHandler);
  });
}

// Copies n bytes of a mapping; false iff the file no longer holds them all
// (the mapping faulted part way).
bool copyMapped(std::uint8_t* out, const std::uint8_t* from, std::size_t n) {
  sigjmp_buf here;
  if (sigsetjmp(here, 0) != 0) return false;
  tCopying = &here;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopying = nullptr;
  return true;
}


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

  const std::uint64_t capacity = (size - headerLength_) / recordLength_;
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

DbfFile::~DbfFile() { unmap(); }

void DbfFile::unmap() noexcept {
  if (map_) ::munmap(const_cast<std::uint8_t*>(map_), mapLength_);
  map_ = nullptr;
  mapLength_ = 0;
}

bool DbfFile::mapFile(std::uint64_t size) noexcept {
  unmap();
  if (size == 0) return false;
  guardMappedReads();
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file_.fd(), 0);
  if (p == MAP_FAILED) return false;
  map_ = static_cast<const std::uint8_t*>(p);
  mapLength_ = size;
  return true;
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
  // What the walk faulted in stays resident until the mapping goes.
  unmap();
  mapRefused_ = false;
}

std::uint32_t DbfFile::refreshCount() {
  std::uint8_t bytes[4];
  if (file_.readAt(DbfHeader::kRecordCountAt, bytes, sizeof bytes) != sizeof bytes)
    corrupt("Corrupt table: the file shrank below its header.");
  const std::uint32_t claimed = le::load32(bytes);
  const std::uint64_t size = file_.size();
  const std::uint64_t capacity = size < headerLength_ ? 0 : (size - headerLength_) / recordLength_;
  if (capacity < count_ && claimed >= count_)
    corrupt("Corrupt table: the file shrank; it holds " + std::to_string(capacity) + " of its " +
            std::to_string(count_) + " records.");
  // Another program appends by writing the count before the record (FORMAT.md
  // §1.6): until the record lands, only the records the file holds count.
  const std::uint64_t now = std::min<std::uint64_t>(claimed, capacity);
  if (map_ && headerLength_ + now * recordLength_ > mapLength_ && !mapFile(size)) mapRefused_ = true;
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
  // shrank; the mapping follows the file, so no later read faults on it.
  const std::uint64_t size = file_.size();
  if (map_ && !mapFile(size)) mapRefused_ = true;
  notInTable(recno, size < headerLength_ ? 0 : (size - headerLength_) / recordLength_);
}

bool DbfFile::mapsRecord(std::uint32_t recno) {
  const std::uint64_t end = recordOffset(recno) + recordLength_;
  if (map_ && end <= mapLength_) return true;
  if (!map_ || !mappable_ || mapRefused_) return false;
  // The file grew past the mapping (count_ never exceeds what the mapping
  // was made for; stay safe regardless).
  const std::uint64_t size = file_.size();
  if (end > size) beyondFile(recno);
  if (mapFile(size)) return true;
  mapRefused_ = true;
  return false;
}

bool DbfFile::copyRecord(std::uint64_t at, std::uint8_t* out) {
  if (!copyMapped(out, map_ + at, recordLength_)) return false;
  // Past the end of a cut file, the rest of its last page reads as zeros
  // instead of faulting. A record that ends in a zero byte is checked
  // against the file's size (no real record byte is 0 but in a field that
  // a writer padded with NULs), so no record is made up of those zeros.
  return !(out[recordLength_ - 1] == 0 && at + recordLength_ > file_.size());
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
  if (mapsRecord(recno)) {
    if (!copyRecord(recordOffset(recno), record_.data())) beyondFile(recno);
    return record_.data();
  }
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
  // Records closer than kJoinGap are read together: copying the bytes
  // between them costs less than another system call. A run ends at
  // kRunBytes, so that its staging stays small.
  constexpr std::uint64_t kJoinGap = 2048;
  constexpr std::uint64_t kRunBytes = 64 * 1024;
  const auto startsRun = [&](std::size_t k) {
    if (k == 0) return true;
    const std::uint64_t gap = recordOffset(sorted_[k].first) - recordOffset(sorted_[k - 1].first) - recordLength_;
    return gap > kJoinGap;
  };
  std::size_t runs = 0;
  for (std::size_t k = 0; k < sorted_.size(); ++k) runs += startsRun(k) ? 1 : 0;
  // Far apart: one read per record or nearly, where a mapping costs a copy.
  const bool farApart = runs > std::max<std::size_t>(2, sorted_.size() / 8);
  if (!map_ && farApart && scatteredWalks_ > 0 && mappable_ && !mapRefused_ && !mapFile(file_.size()))
    mapRefused_ = true;

  std::size_t k = 0;
  if (map_) {
    // Copies from the mapping, each record's lines asked for a few records
    // ahead, so that the memory's latency overlaps the copies. The first
    // record the mapping no longer holds (a file cut since it was made)
    // ends this and leaves the rest to the positioned reads below.
    constexpr std::size_t kAhead = 12;
    const auto prefetch = [&](std::size_t j) {
      const std::uint8_t* at = map_ + recordOffset(sorted_[j].first);
      for (std::size_t line = 0; line < recordLength_; line += 64) __builtin_prefetch(at + line);
    };
    for (std::size_t j = 0; j < std::min(kAhead, sorted_.size()); ++j) prefetch(j);
    for (; k < sorted_.size(); ++k) {
      const std::uint64_t at = recordOffset(sorted_[k].first);
      if (at + recordLength_ > mapLength_) break;
      if (k + kAhead < sorted_.size()) prefetch(k + kAhead);
      if (!copyRecord(at, outs[sorted_[k].second])) break;
      ok[sorted_[k].second] = 1;
    }
  }
  while (k < sorted_.size()) {
    std::size_t end = k + 1;
    const std::uint64_t from = recordOffset(sorted_[k].first);
    while (end < sorted_.size() && !startsRun(end) &&
           recordOffset(sorted_[end].first) + recordLength_ - from <= kRunBytes)
      ++end;
    const std::uint64_t bytes = recordOffset(sorted_[end - 1].first) + recordLength_ - from;
    staging_.resize(bytes);
    const std::size_t got = file_.readAt(from, staging_.data(), bytes);
    for (; k < end; ++k) {
      const std::uint64_t at = recordOffset(sorted_[k].first) - from;
      if (at + recordLength_ > got) continue;  // cut by another program
      std::memcpy(outs[sorted_[k].second], staging_.data() + at, recordLength_);
      ok[sorted_[k].second] = 1;
    }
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
