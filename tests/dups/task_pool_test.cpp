// The pool that runs a batch of tasks on several threads: each task exactly once, on a worker
// of the pool, and the batch over when run returns.
#include "dups/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace dupsnoop::dups {
namespace {

// What one batch saw: how often each task ran, on which worker and thread.
struct BatchRecord {
  explicit BatchRecord(std::size_t count) : runs(count), workerOf(count, -1) {
    for (auto& r : runs) r = 0;
  }
  std::vector<std::atomic<int>> runs;
  std::vector<int> workerOf;
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::set<int> workers;
};

void runRecorded(TaskPool& pool, BatchRecord& record, std::chrono::microseconds pause = {}) {
  pool.run(record.runs.size(), [&](std::size_t task, int worker) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    record.runs[task].fetch_add(1);
    std::lock_guard hold(record.lock);
    record.workerOf[task] = worker;
    record.threads.insert(std::this_thread::get_id());
    record.workers.insert(worker);
  });
}

void expectEachOnceOnAWorker(const TaskPool& pool, BatchRecord& record) {
  for (std::size_t task = 0; task < record.runs.size(); ++task) {
    EXPECT_EQ(record.runs[task].load(), 1) << "task " << task;
    EXPECT_GE(record.workerOf[task], 0) << "task " << task;
    EXPECT_LT(record.workerOf[task], pool.workers()) << "task " << task;
  }
  // One thread per worker index: two threads never share one worker's buffers.
  EXPECT_LE(record.threads.size(), record.workers.size());
}

TEST(TaskPool, WorkersAreAtLeastOne) {
  for (int asked : {-3, 0, 1}) {
    TaskPool pool(asked);
    EXPECT_EQ(pool.workers(), 1) << asked;
  }
  TaskPool pool(4);
  EXPECT_EQ(pool.workers(), 4);
}

struct BatchCase {
  int workers;
  std::size_t count;
  std::chrono::microseconds pause;
};

// Batches of every shape: none, one task, fewer tasks than workers, many tiny tasks, a few
// slow ones.
TEST(TaskPool, EveryTaskRunsExactlyOnceOnAWorkerOfThePool) {
  const BatchCase cases[] = {
      {1, 0, {}},      {1, 1, {}},
      {1, 50, {}},     {3, 0, {}},
      {3, 1, {}},      {3, 2, {}},
      {3, 10000, {}},  {8, 5, std::chrono::milliseconds(20)},
      {8, 100000, {}}, {16, 64, std::chrono::microseconds(300)},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.count << " tasks");
    TaskPool pool(c.workers);
    BatchRecord record(c.count);
    runRecorded(pool, record, c.pause);
    expectEachOnceOnAWorker(pool, record);
  }
}

TEST(TaskPool, SlowTasksAreSharedOutAmongTheWorkers) {
  TaskPool pool(4);
  BatchRecord record(8);
  runRecorded(pool, record, std::chrono::milliseconds(30));
  expectEachOnceOnAWorker(pool, record);
  // While the first task sleeps, the others are taken by helpers.
  EXPECT_GE(record.threads.size(), 2u);
}

TEST(TaskPool, OneWorkerRunsOnTheCallingThread) {
  TaskPool pool(1);
  BatchRecord record(20);
  runRecorded(pool, record);
  expectEachOnceOnAWorker(pool, record);
  EXPECT_EQ(record.threads, std::set{std::this_thread::get_id()});
  EXPECT_EQ(record.workers, std::set{0});
}

TEST(TaskPool, ASingleTaskRunsOnTheCallingThread) {
  TaskPool pool(6);
  BatchRecord record(1);
  runRecorded(pool, record);
  EXPECT_EQ(record.runs[0].load(), 1);
  EXPECT_EQ(record.threads, std::set{std::this_thread::get_id()});
  EXPECT_EQ(record.workerOf[0], 0);
}

TEST(TaskPool, NoTaskRunsForAnEmptyBatch) {
  TaskPool pool(4);
  int calls = 0;
  pool.run(0, [&](std::size_t, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// Batches one after the other on the same pool, of changing sizes, some of them empty or of
// one task between batches that wake the helpers: no task of one batch runs in another, and
// each batch is over when run returns.
TEST(TaskPool, BatchesInARowOnOnePool) {
  TaskPool pool(5);
  const std::size_t counts[] = {7, 0, 1, 300, 2, 1, 5000, 0, 64, 3};
  for (int round = 0; round < 20; ++round) {
    for (std::size_t count : counts) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << count << " tasks");
      BatchRecord record(count);
      runRecorded(pool, record);
      expectEachOnceOnAWorker(pool, record);
    }
  }
}

// Small batches back to back, each often done by the calling thread before a helper has
// woken: a helper that wakes late must take no task of the batch after, nor one twice.
TEST(TaskPool, HelpersThatWakeLateTakeNoTaskOfTheNextBatch) {
  TaskPool pool(8);
  std::vector<std::atomic<int>> runs(3);
  int wrong = 0;
  for (int batch = 0; batch < 5000 && wrong < 5; ++batch) {
    std::size_t count = 2 + static_cast<std::size_t>(batch % 2);
    for (auto& r : runs) r = 0;
    pool.run(count, [&](std::size_t task, int) { runs[task].fetch_add(1); });
    for (std::size_t task = 0; task < count; ++task)
      if (runs[task].load() != 1) {
        ++wrong;
        ADD_FAILURE() << "batch " << batch << ": task " << task << " ran " << runs[task].load()
                      << " times";
      }
  }
}

// Each batch's results are all written when run returns, so the caller reads them without
// a lock; a sum over many batches shows a task that ran late or twice.
TEST(TaskPool, ResultsAreCompleteWhenRunReturns) {
  TaskPool pool(8);
  for (std::size_t count = 2; count < 400; count += 37) {
    std::vector<std::size_t> squares(count, 0);
    pool.run(count, [&](std::size_t task, int) { squares[task] = task * task; });
    std::size_t sum = 0;
    for (std::size_t s : squares) sum += s;
    EXPECT_EQ(sum, (count - 1) * count * (2 * count - 1) / 6) << count;
  }
}

// A worker index stays with one thread for the life of the pool, as the per-worker buffers
// of the callers need.
TEST(TaskPool, AWorkerIndexKeepsItsThreadAcrossBatches) {
  TaskPool pool(4);
  std::mutex lock;
  std::vector<std::set<std::thread::id>> threadsOf(static_cast<std::size_t>(pool.workers()));
  for (int batch = 0; batch < 30; ++batch) {
    pool.run(40, [&](std::size_t, int worker) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::lock_guard hold(lock);
      threadsOf[static_cast<std::size_t>(worker)].insert(std::this_thread::get_id());
    });
  }
  for (std::size_t w = 0; w < threadsOf.size(); ++w)
    EXPECT_LE(threadsOf[w].size(), 1u) << "worker " << w;
  EXPECT_EQ(threadsOf[0], std::set{std::this_thread::get_id()});
}

// No worker index is in use by two tasks at once.
TEST(TaskPool, AWorkerRunsOneTaskAtATime) {
  TaskPool pool(6);
  std::vector<std::atomic<int>> inside(static_cast<std::size_t>(pool.workers()));
  std::atomic<int> overlaps = 0;
  pool.run(600, [&](std::size_t, int worker) {
    auto& mine = inside[static_cast<std::size_t>(worker)];
    if (mine.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    mine.fetch_sub(1);
  });
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(TaskPool, DestroyedWithoutAnyBatch) {
  for (int workers : {1, 2, 8}) {
    auto pool = std::make_unique<TaskPool>(workers);
    pool.reset();  // must neither hang nor crash
  }
}

TEST(TaskPool, DestroyedRightAfterABatch) {
  for (int round = 0; round < 50; ++round) {
    auto pool = std::make_unique<TaskPool>(4);
    std::atomic<int> done = 0;
    pool->run(9, [&](std::size_t, int) { done.fetch_add(1); });
    pool.reset();
    EXPECT_EQ(done.load(), 9);
  }
}

TEST(TaskPool, DestroyedAfterOnlyBatchesThatStartedNoHelper) {
  auto pool = std::make_unique<TaskPool>(4);
  int calls = 0;
  pool->run(0, [&](std::size_t, int) { ++calls; });
  pool->run(1, [&](std::size_t, int) { ++calls; });
  pool.reset();
  EXPECT_EQ(calls, 1);
}

// Memory that runs out on a helper throws there: the batch still ends, every other task has
// run, and the caller gets the exception; the pool serves the next batch.
TEST(TaskPool, ATaskThatThrowsReachesTheCallerOnceTheBatchIsDone) {
  for (int workers : {1, 4}) {
    TaskPool pool(workers);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::atomic<int>> ran(64);
      bool thrown = false;
      try {
        pool.run(ran.size(), [&](std::size_t task, int) {
          ran[task].fetch_add(1);
          if (task % 16 == 5) throw std::bad_alloc();
        });
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      EXPECT_TRUE(thrown) << workers << " workers, round " << round;
      for (std::size_t task = 0; task < ran.size(); ++task)
        EXPECT_EQ(ran[task].load(), 1) << "task " << task;
      std::atomic<int> after = 0;
      pool.run(10, [&](std::size_t, int) { after.fetch_add(1); });
      EXPECT_EQ(after.load(), 10);
    }
  }
}

}  // namespace
}  // namespace dupsnoop::dups
