#pragma once

#include <atomic>

namespace dupsnoop::platform {

// A mutex for critical sections of a few hundred nanoseconds that several threads take many
// thousands of times a second: a thread that finds it held spins a little before it sleeps,
// so that the holder usually lets it go before either thread pays for a sleep and a wake-up.
// Lockable; waited on with std::condition_variable_any. It fills a cache line of its own, so
// that the threads spinning on it do not slow those that write what lies beside it.
class SpinningMutex {
 public:
  void lock() {
    for (int k = 0; k < spins; ++k) {
      if (state_.load(std::memory_order_relaxed) == free && try_lock()) return;
      relax();
    }
    // Marked as waited for, so that the holder's unlock wakes a sleeper.
    while (state_.exchange(waitedFor, std::memory_order_acquire) != free)
      state_.wait(waitedFor, std::memory_order_relaxed);
  }
  bool try_lock() {
    int expected = free;
    return state_.compare_exchange_strong(expected, held, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(free, std::memory_order_release) == waitedFor) state_.notify_one();
  }

 private:
  static constexpr int free = 0, held = 1, waitedFor = 2;
  static constexpr int spins = 200;
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::atomic<int> state_ = free;
};

}  // namespace dupsnoop::platform
