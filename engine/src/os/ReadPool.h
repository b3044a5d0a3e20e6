// A few threads that share a batch of reads with the thread that asks for
// it (DbfFile::readMany under a scattered walk). A positioned read of a
// record that lies at random in a large file costs 0.5 to 0.9 µs in one
// thread, most of it waiting on memory (the page cache's tree, the
// record's bytes), which threads wait on side by side: with six helpers a
// batch of a leaf's 64 reads takes a third of one thread's time, one of
// 2,048 a quarter (bench_read_many), in memory that does not grow with the
// file, where a mapping kept every page it touched resident.
//
// How a batch runs: the caller posts it, takes a share itself, and returns
// once every share is read; each thread takes a few reads at a time until
// none are left, so a thread that the system runs late only takes less. A
// helper spins a moment after each batch (a walk's next batch comes within
// tens of microseconds, sooner than a sleeping thread wakes), then sleeps on
// a futex: idle helpers cost no processor time. The pool is made for a walk
// and goes with it; its destructor stops and joins the threads.
//
// The engine's thread policy (Table.h): threads the system refuses are done
// without (helpers() counts those that started, maybe none, and a batch
// then runs on the caller's thread alone); the helpers block every signal
// that can be blocked, so a signal meant for the program reaches its own
// threads; and a child of fork() has none of its parent's helpers: its
// batches run on its own thread, and its destructor leaves the threads it
// does not have alone (their memory stays, as it would at _exit).
//
// Errors: the first exception a read throws on any thread (EngineError,
// bad_alloc) is thrown again by run() on the caller's thread, once every
// other thread is out of the batch; reads not yet begun are skipped.
//
// Thread safety: one thread calls run() and the destructor; tasks run on
// several threads at once, each on one lane at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace dbf::detail {

class ReadPool {
 public:
  // One read of a batch: number task, on lane (0 for the caller's thread,
  // 1..helpers() for the helpers; a lane is used by one thread at a time).
  using Task = void (*)(void* context, std::size_t task, unsigned lane);

  // Starts up to helpers threads; fewer when the system refuses them.
  explicit ReadPool(unsigned helpers) noexcept;
  ~ReadPool();
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  // The helpers that started, and run now (none in a child of fork()).
  unsigned helpers() const noexcept;
  // Runs task(context, i, lane) for every i in [0, tasks), on this thread
  // and the helpers; returns when every one has run. Throws the first
  // exception a task threw (see above).
  void run(std::size_t tasks, Task task, void* context);

  // The helpers worth starting on a machine of hardware threads: a few,
  // leaving one thread to the caller. More than six gain little: a dump of
  // ten million rows in key order takes 8 s alone, 5 s with two helpers,
  // 3.3 s with six, 3.2 to 3.4 s with eight.
  static unsigned helpersFor(unsigned hardware) noexcept;
  // The helpers of every pool of this process, started and not yet joined.
  static unsigned helpersRunning() noexcept;
  // Test-only, process-wide: each pool made from now on is refused every
  // thread past its first threads, as a system short of them refuses
  // (std::system_error); nullopt: as the system has them.
  static void startAtMostForTesting(std::optional<unsigned> threads) noexcept;

 private:
  struct Batch;
  void serve(unsigned lane) noexcept;
  static void work(Batch& batch, unsigned lane) noexcept;

  // Each on a line of its own: the helpers spin reading posted_ while
  // others count themselves in and out.
  alignas(64) std::atomic<std::uint32_t> posted_{0};  // the futex: the last batch's number
  std::atomic<Batch*> current_{nullptr};              // the batch being run; null between
  std::atomic<bool> stop_{false};
  alignas(64) std::atomic<unsigned> inside_{0};    // helpers that may touch current_'s batch
  alignas(64) std::atomic<unsigned> sleeping_{0};  // helpers asleep on posted_, or about to be
  unsigned forksAtStart_ = 0;
  // Left alone, not joined, in a child of fork() (see above).
  std::unique_ptr<std::vector<std::thread>> threads_;
};

}  // namespace dbf::detail
