// The locks of Table::verify, held a stretch at a time (dbf/LockStretch.h):
// the header lock and the index lock, shared, as every reader of what posts
// change holds them (Post invariant 10), let go of when a stretch has lasted
// its length, so that a post waiting for them gets in (it queues, and our
// next take steps aside for it: File::lockWithRetry), and taken again.
//
// A change between two stretches is noticed by the table's change mark
// (FORMAT.md §6: both files' sizes, modification and change times, and the
// header bytes every post writes), taken under the locks before they are let
// go and again once they are back; any difference, or a file lost, throws
// LockStretch::Changed. The times are the file system's, kept to a clock
// tick: a write in the same tick as the last one before the mark would leave
// them as they were. So before it lets go, a stretch whose files were
// written in the current tick of CLOCK_REALTIME_COARSE (the clock the kernel
// stamps files with) holds on until that tick is over, at most 20 ms: any
// write after the locks are let go then bears a later time. On a network
// folder the server stamps the files by its own clock; one running more than
// 20 ms ahead of this machine's leaves a rewrite that changes neither a
// header byte nor a size unnoticed if it lands in the same tick of the
// server's clock as the write before the mark.
//
// A stretch lasts 50 ms. Each start after a change doubles it, up to 800 ms,
// so that a pass on a table that keeps changing still ends: a post then
// waits for 800 ms at the most, well inside its retry (lock::retryMs), and
// is never refused because of a verify. After kMaxStarts starts, verify
// gives up (start() throws TableLocked).
//
// Thread safety: one thread, with the table.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "dbf/LockStretch.h"
#include "post/LockHold.h"

namespace dbf::detail {

class OpenTable;

class VerifyStretches final : public LockStretch {
 public:
  static constexpr int kMaxStarts = 8;

  explicit VerifyStretches(OpenTable& table);

  // Takes the locks for a new start of the pass, and the mark. Throws
  // EngineError(TableLocked, "The table kept changing while it was
  // checked; check it again when fewer programs write to it.") after
  // kMaxStarts starts; as taking the locks does.
  void start();
  void pause() override;
  // Lets go of the locks.
  void finish() noexcept;
  // How many times the pass started over.
  int restarts() const noexcept { return starts_ > 0 ? starts_ - 1 : 0; }
  // Tests: the first stretch of every verify from now on lasts length
  // (50 ms unless set), so that a small table's pass spans many.
  static void setFirstStretchForTesting(std::chrono::microseconds length) noexcept;

 private:
  using Clock = std::chrono::steady_clock;
  void lock();
  std::vector<std::uint8_t> mark() const;
  // Holds on (the locks held) until the coarse clock has left the tick in
  // which either file was last written; 20 ms at most.
  void outlastTick() const;

  OpenTable& table_;
  LockHold header_;
  LockHold index_;
  std::vector<std::uint8_t> mark_;
  Clock::time_point stretchStart_;
  Clock::duration length_;
  int starts_ = 0;
};

}  // namespace dbf::detail
