#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dupsnoop::dups {

// Runs a batch of independent tasks on several threads, the calling one among them, and
// returns when all are done. The helper threads are started at the first batch that can use
// them and wait between batches; tasks are handed out one at a time, in order of their index.
// A task that throws does not stop the batch: the others still run, and run() then throws the
// first such exception on the calling thread. When no further thread can be started the batch
// runs on fewer.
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
  // Takes and runs tasks of the batch numbered batch until none is left.
  void work(std::uint32_t batch, const Task* task, std::size_t count, int worker);

  int workers_;
  std::vector<std::thread> helpers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The current batch, set under lock_ before it is announced; a helper takes them under lock_
  // as it wakes.
  const Task* task_ = nullptr;
  std::size_t count_ = 0;
  std::uint32_t batch_ = 0;  // one more for every batch
  // The batch's number and the index of its next task, changed together, so that a helper
  // that wakes only after its batch is over can take no task of the next one.
  std::atomic<std::uint64_t> cursor_ = 0;
  std::atomic<std::size_t> completed_ = 0;  // tasks of the current batch that have run
  std::exception_ptr failure_;              // the first task of the batch that threw
  bool stopping_ = false;
};

}  // namespace dupsnoop::dups
