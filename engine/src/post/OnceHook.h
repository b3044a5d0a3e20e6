// A test's function to run once, at the next time the engine reaches a
// given moment of a post or a recovery (Post::runInNextAppendForTesting,
// Recovery::runInNextRecoveryForTesting): there a test makes a peer act at
// the exact instant it means to check. Costs one relaxed load where no test
// set one. Set from any thread; run on the thread that reaches the moment.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace dbf::detail {

class OnceHook {
 public:
  void set(std::function<void()> fn) {
    const std::lock_guard<std::mutex> lock(mutex_);
    fn_ = std::move(fn);
    armed_ = static_cast<bool>(fn_);
  }
  // Runs the function set, if any, and forgets it.
  void runOnce() {
    if (!armed_.load(std::memory_order_relaxed)) return;
    std::function<void()> fn;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      fn = std::exchange(fn_, nullptr);
      armed_ = false;
    }
    if (fn) fn();
  }

 private:
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::function<void()> fn_;
};

}  // namespace dbf::detail
