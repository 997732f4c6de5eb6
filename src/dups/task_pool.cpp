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
    finished_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  work(0);
  std::unique_lock hold(lock_);
  // Every helper goes through every batch, if only to find no task left. Were the batch over
  // once the tasks are, a helper that woke late would still be reading count_ and next_ as
  // the next batch sets them, and could take a task of that batch twice.
  done_.wait(hold, [this] { return finished_ + 1 == workers_; });
  task_ = nullptr;
  count_ = 0;
}

// Takes tasks of the current batch until none is left.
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
    hold.unlock();
    work(worker);
    hold.lock();
    if (++finished_ + 1 == workers_) done_.notify_one();
  }
}

}  // namespace dupsnoop::dups
