#include "os/ReadPool.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <exception>
#include <mutex>
#include <system_error>

namespace dbf::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long a helper looks for the next batch before it sleeps: longer than
// a walk takes between two batches of a leaf each (it decodes the rows of
// the last one: 20 to 30 µs), short enough that a walk's pauses cost little
// processor time. A sleeping helper wakes too late to be worth it for such
// a batch: a dump of a million rows takes twice as long.
constexpr auto kSpinFor = std::chrono::microseconds(100);
// How many reads a thread takes at a time: a batch's share for each thread
// in two parts, so that one the system runs late leaves the rest to the
// others (more parts cost more than they balance, by measurement).
constexpr std::size_t kPartsPerThread = 2;

// Children of fork() this process has been: a pool made before the last
// one has no helpers here.
std::atomic<unsigned> forks{0};

std::atomic<unsigned> running{0};
constexpr unsigned kAsTheSystemHas = ~0U;
std::atomic<unsigned> startable{kAsTheSystemHas};

void countFork() noexcept { forks.fetch_add(1, std::memory_order_relaxed); }

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  // Returns at once when word no longer holds expected: no wake-up is lost.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

struct ReadPool::Batch {
  Task task;
  void* context;
  std::size_t count;
  std::size_t part;
  std::uint32_t number;
  // Apart from the fields every thread reads.
  alignas(64) std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;
};

unsigned ReadPool::helpersFor(unsigned hardware) noexcept {
  return hardware <= 1 ? 0 : std::min(6U, hardware - 1);
}

ReadPool::ReadPool(unsigned helpers) noexcept {
  static std::once_flag watched;
  std::call_once(watched, [] { ::pthread_atfork(nullptr, nullptr, &countFork); });
  forksAtStart_ = forks.load(std::memory_order_relaxed);
  try {
    threads_ = std::make_unique<std::vector<std::thread>>();
    threads_->reserve(helpers);
  } catch (const std::bad_alloc&) {
    threads_.reset();
    return;
  }
  // Started with every signal blocked, which the thread keeps.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  for (unsigned lane = 1; lane <= helpers; ++lane) {
    try {
      if (lane > startable.load(std::memory_order_relaxed))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads_->emplace_back([this, lane] { serve(lane); });
    } catch (const std::system_error&) {
      break;  // refused: the batches are shared by those that started
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  running.fetch_add(static_cast<unsigned>(threads_->size()));
}

unsigned ReadPool::helpersRunning() noexcept { return running.load(); }

void ReadPool::startAtMostForTesting(std::optional<unsigned> threads) noexcept {
  startable = threads.value_or(kAsTheSystemHas);
}

ReadPool::~ReadPool() {
  if (!threads_) return;
  if (forks.load(std::memory_order_relaxed) != forksAtStart_) {
    [[maybe_unused]] auto* left = threads_.release();
    return;
  }
  stop_.store(true, std::memory_order_seq_cst);
  posted_.fetch_add(1, std::memory_order_seq_cst);
  futexWakeAll(posted_);
  for (std::thread& t : *threads_) t.join();
  running.fetch_sub(static_cast<unsigned>(threads_->size()));
}

unsigned ReadPool::helpers() const noexcept {
  if (!threads_ || forks.load(std::memory_order_relaxed) != forksAtStart_) return 0;
  return static_cast<unsigned>(threads_->size());
}

void ReadPool::run(std::size_t tasks, Task task, void* context) {
  const unsigned helping = helpers();
  if (helping == 0 || tasks <= 1) {
    for (std::size_t i = 0; i < tasks; ++i) task(context, i, 0);
    return;
  }
  Batch batch;
  batch.task = task;
  batch.context = context;
  batch.count = tasks;
  batch.part = std::max<std::size_t>(1, tasks / ((helping + 1) * kPartsPerThread));
  batch.number = posted_.load(std::memory_order_relaxed) + 1;
  current_.store(&batch, std::memory_order_seq_cst);
  posted_.store(batch.number, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst) > 0) futexWakeAll(posted_);
  work(batch, 0);
  // A helper that comes in from here on finds no batch; one inside may
  // still be writing its reads into the caller's buffers.
  current_.store(nullptr, std::memory_order_seq_cst);
  for (unsigned spins = 0; inside_.load(std::memory_order_seq_cst) != 0; ++spins) {
    if (spins < 4096) {
      relax();
    } else {
      std::this_thread::yield();  // a helper the system stopped mid-read
    }
  }
  if (batch.error) std::rethrow_exception(batch.error);
}

void ReadPool::work(Batch& batch, unsigned lane) noexcept {
  while (!batch.failed.load(std::memory_order_relaxed)) {
    std::size_t i = batch.next.fetch_add(batch.part, std::memory_order_relaxed);
    if (i >= batch.count) return;
    const std::size_t end = std::min(batch.count, i + batch.part);
    try {
      for (; i < end; ++i) batch.task(batch.context, i, lane);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(batch.errorMutex);
      if (!batch.error) batch.error = std::current_exception();
      batch.failed.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void ReadPool::serve(unsigned lane) noexcept {
  std::uint32_t seen = 0;
  for (;;) {
    // Waits for a batch after seen: spins a moment, then sleeps.
    const auto until = Clock::now() + kSpinFor;
    while (posted_.load(std::memory_order_seq_cst) == seen) {
      if (Clock::now() < until) {
        relax();
        continue;
      }
      sleeping_.fetch_add(1, std::memory_order_seq_cst);
      // A batch posted after this sees sleeping_ and wakes us; one posted
      // before makes the wait return at once.
      futexWait(posted_, seen);
      sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    }
    seen = posted_.load(std::memory_order_seq_cst);
    if (stop_.load(std::memory_order_seq_cst)) return;
    inside_.fetch_add(1, std::memory_order_seq_cst);
    // Either the caller sees us inside and waits, or we see the batch gone
    // (null, or a later one whose number is not seen's).
    Batch* batch = current_.load(std::memory_order_seq_cst);
    if (batch && batch->number == seen) work(*batch, lane);
    inside_.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace dbf::detail
