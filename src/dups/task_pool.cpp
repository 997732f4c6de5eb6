#include "dups/task_pool.h"

#include <algorithm>
#include <system_error>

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
      helpers_.emplace_back([this, worker = static_cast<int>(helpers_.size()) + 1] { helperLoop(worker); });
    } catch (const std::system_error&) {
      break;  // the threads that did start are enough
    }
  }
  workers_ = static_cast<int>(helpers_.size()) + 1;
}

void TaskPool::run(std::size_t count, const Task& task) {
  if (count == 0) return;
  if (count == 1 || workers_ == 1) {
    for (std::size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  if (helpers_.empty()) startHelpers();
  {
    std::lock_guard hold(lock_);
    task_ = &task;
    count_ = count;
    next_.store(0);
    ++generation_;
  }
  wake_.notify_all();
  work(0);
  std::unique_lock hold(lock_);
  done_.wait(hold, [this] { return busy_ == 0; });
  task_ = nullptr;
  count_ = 0;
}

// Takes tasks of the current batch until none is left. A helper that wakes only after the
// batch is over finds none.
void TaskPool::work(int worker) {
  for (std::size_t mine = next_.fetch_add(1); mine < count_; mine = next_.fetch_add(1)) (*task_)(mine, worker);
}

void TaskPool::helperLoop(int worker) {
  unsigned long seen = 0;
  std::unique_lock hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    ++busy_;
    hold.unlock();
    work(worker);
    hold.lock();
    --busy_;
    if (busy_ == 0) done_.notify_one();
  }
}

}  // namespace dupsnoop::dups
