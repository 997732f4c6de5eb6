#include "dups/task_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace dupsnoop::dups {

TaskPool::TaskPool(int workers) : workers_(std::max(workers, 1)) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void TaskPool::startHelpers() {
  while (static_cast<int>(helpers_.size()) + 1 < workers_) {
    try {
      helpers_.emplace_back(
          [this, worker = static_cast<int>(helpers_.size()) + 1] { helperLoop(worker); });
    } catch (const std::system_error&) {
      break;  // the threads that did start are enough
    }
  }
  workers_ = static_cast<int>(helpers_.size()) + 1;
}

void TaskPool::run(std::size_t count, const Task& task) {
  if (count == 0) return;
  if (count == 1 || workers_ == 1) {
    std::exception_ptr failed;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        task(i, 0);
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    if (failed) std::rethrow_exception(failed);
    return;
  }
  if (helpers_.empty()) startHelpers();
  // Task numbers share the cursor with the batch number: a batch of more is run in parts.
  constexpr std::size_t mostAtOnce = 0xFFFFFFFFu;
  if (count > mostAtOnce) {
    for (std::size_t from = 0; from < count; from += mostAtOnce)
      run(std::min(mostAtOnce, count - from),
          [&](std::size_t i, int worker) { task(from + i, worker); });
    return;
  }
  std::uint32_t batch = 0;
  {
    std::lock_guard hold(lock_);
    batch = ++batch_;
    task_ = &task;
    count_ = count;
    completed_.store(0);
    cursor_.store(std::uint64_t{batch} << 32);
  }
  wake_.notify_all();
  work(batch, &task, count, 0);
  std::unique_lock hold(lock_);
  done_.wait(hold, [&] { return completed_.load() == count; });
  if (std::exception_ptr failed = std::exchange(failure_, nullptr)) {
    hold.unlock();
    std::rethrow_exception(failed);
  }
}

// task is called only for a task taken from the cursor while it still shows this batch, so
// that a helper late for a batch that is over never calls it.
void TaskPool::work(std::uint32_t batch, const Task* task, std::size_t count, int worker) {
  std::uint64_t at = cursor_.load();
  for (;;) {
    if ((at >> 32) != batch || (at & 0xFFFFFFFFu) >= count) return;
    if (!cursor_.compare_exchange_weak(at, at + 1)) continue;
    try {
      (*task)(static_cast<std::size_t>(at & 0xFFFFFFFFu), worker);
    } catch (...) {
      // Kept for the caller (memory that ran out on a helper, say); the batch goes on.
      std::lock_guard hold(lock_);
      if (!failure_) failure_ = std::current_exception();
    }
    if (completed_.fetch_add(1) + 1 == count) {
      // The last task of the batch: the caller may be waiting for it.
      { std::lock_guard hold(lock_); }
      done_.notify_one();
    }
    at = cursor_.load();
  }
}

void TaskPool::helperLoop(int worker) {
  std::uint32_t seen = 0;
  std::unique_lock hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return stopping_ || batch_ != seen; });
    if (stopping_) return;
    seen = batch_;
    const Task* task = task_;
    std::size_t count = count_;
    hold.unlock();
    work(seen, task, count, worker);
    hold.lock();
  }
}

}  // namespace dupsnoop::dups
