#include "post/VerifyStretches.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include "dbf/DbfFile.h"
#include "dbf/LockOffsets.h"
#include "engine/EngineError.h"
#include "mdx/MdxFile.h"
#include "os/FileWatch.h"
#include "post/OpenTable.h"
#include "post/TableLocks.h"

namespace dbf::detail {

namespace {

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::atomic<std::int64_t> firstStretchMicros{50000};

}  // namespace

VerifyStretches::VerifyStretches(OpenTable& table)
    : table_(table), length_(std::chrono::microseconds(firstStretchMicros.load())) {}

void VerifyStretches::setFirstStretchForTesting(std::chrono::microseconds length) noexcept {
  firstStretchMicros = length.count();
}

void VerifyStretches::lock() {
  header_ = table_.readLock();
  // TDbf writes an append's count, then the end mark after it, under its
  // own header byte, which no lock of ours keeps out: a stretch between the
  // two would find the file one record short.
  header_.takePeer(table_.dbf().file(), lock::tdbfHeader, ErrorCode::TableLocked, "Table is locked by another user.");
  index_ = table_.locks().index(File::LockKind::Shared);
  stretchStart_ = Clock::now();
}

std::vector<std::uint8_t> VerifyStretches::mark() const {
  std::vector<std::uint8_t> bytes;
  table_.dbfWatch().appendMark(table_.dbf().file(), bytes);
  if (table_.mdx()) table_.mdxWatch()->appendMark(table_.mdx()->file(), bytes);
  return bytes;
}

void VerifyStretches::start() {
  finish();
  if (starts_ >= kMaxStarts)
    throw EngineError(ErrorCode::TableLocked,
                      "The table kept changing while it was checked; check it again when fewer programs write to it.",
                      {"File: " + table_.path()});
  if (starts_ > 0) length_ = std::min<Clock::duration>(length_ * 2, std::chrono::milliseconds(800));
  ++starts_;
  lock();
  mark_ = mark();
}

void VerifyStretches::outlastTick() const {
  struct timespec newest {};
  const auto note = [&](const File& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return;
    for (const struct timespec& t : {st.st_mtim, st.st_ctim})
      if (later(t, newest)) newest = t;
  };
  note(table_.dbf().file());
  if (table_.mdx()) note(table_.mdx()->file());
  const auto until = Clock::now() + std::chrono::milliseconds(20);
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (later(now, newest) || Clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void VerifyStretches::pause() {
  if (Clock::now() - stretchStart_ < length_) return;
  outlastTick();
  mark_ = mark();
  index_.release();
  header_.release();
  lock();
  table_.checkFiles();  // FileLost: nothing read from here on would be the table's
  if (mark() != mark_) throw Changed{};
}

void VerifyStretches::finish() noexcept {
  index_.release();
  header_.release();
}

}  // namespace dbf::detail
