#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dupsnoop::dups {

// Runs a batch of independent tasks on several threads, the calling one among them, and
// returns when all are done. The helper threads are started at the first batch that can use
// them and wait between batches; tasks are handed out one at a time, in order of their index.
// A task must not throw. When no further thread can be started the batch runs on fewer.
class TaskPool {
 public:
  // worker: 0 for the calling thread, up to workers() - 1.
  using Task = std::function<void(std::size_t task, int worker)>;

  explicit TaskPool(int workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  int workers() const { return workers_; }
  void run(std::size_t count, const Task& task);

 private:
  void startHelpers();
  void helperLoop(int worker);
  void work(int worker);

  int workers_;
  std::vector<std::thread> helpers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Set under lock_ before a batch is announced, read by the threads that take part in it.
  const Task* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_ = 0;
  int finished_ = 0;              // helpers through with the current batch
  unsigned long generation_ = 0;  // one more for every batch
  bool stopping_ = false;
};

}  // namespace dupsnoop::dups
