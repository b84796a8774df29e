// The task thread pool: order, Stop semantics, lifecycle, and a stress run with many producers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "stat/threadpool.h"

namespace {

using qel::EasyTask0;
using qel::ThreadPoolImpl;

// Wraps a callable in the shared task type AddTask takes. An empty function is accepted here and
// only fails when run.
std::shared_ptr<EasyTask0> Task(std::function<void()> f) { return std::make_shared<EasyTask0>(std::move(f)); }

// A task that holds the only worker until released.
struct Gate {
  // Set when the task starts running, so the test knows the worker is busy before it queues more.
  std::promise<void> entered;
  std::promise<void> release;
  // Built from release in its own initializer, which is valid because release is declared, and so
  // initialized, first.
  std::shared_future<void> released{release.get_future().share()};
  std::shared_ptr<EasyTask0> MakeTask() {
    // Captures this, so the Gate must outlive the task's run. Because entered can be set only
    // once, each Gate's task may run only once.
    return Task([this] {
      entered.set_value();
      released.wait();
    });
  }
};

TEST(ThreadPool, StopOfANeverStartedPoolReturnsAtOnceAndIsStoppedFollowsTheLifecycle) {
  ThreadPoolImpl pool;
  // A new pool counts as stopped, so the Stop calls below must return at once with no workers.
  EXPECT_TRUE(pool.IsStopped());
  pool.Stop();
  pool.Stop();
  EXPECT_TRUE(pool.IsStopped());
  pool.Start();
  EXPECT_FALSE(pool.IsStopped());
  pool.Start();  // already running: no second set of workers
  EXPECT_FALSE(pool.IsStopped());
  pool.Stop();
  EXPECT_TRUE(pool.IsStopped());
  // Start after Stop makes fresh workers.
  std::promise<void> ran;
  pool.Start();
  pool.AddTask(Task([&] { ran.set_value(); }));
  // The 10-second bound turns a pool that did not restart into a failed check instead of a hang.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.Stop();
  EXPECT_TRUE(pool.IsStopped());
}

TEST(ThreadPool, TasksQueuedBehindABusyWorkerRunInOrderAndStopWaitsForTheRunningTask) {
  ThreadPoolImpl pool;
  pool.Start();
  Gate gate;
  std::vector<int> order;
  std::mutex orderLock;
  std::atomic<bool> gateTaskFinished{false};
  pool.AddTask(Task([&] {
    gate.entered.set_value();
    gate.released.wait();
    // Keeps the first task running a little after its release, while the two queued tasks wait
    // behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gateTaskFinished = true;
  }));
  // The next two tasks are queued only once the first occupies the worker, so they run in queue
  // order.
  ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::promise<void> bothRan;
  pool.AddTask(Task([&] { std::lock_guard<std::mutex> g(orderLock); order.push_back(1); }));
  pool.AddTask(Task([&] {
    std::lock_guard<std::mutex> g(orderLock);
    order.push_back(2);
    bothRan.set_value();
  }));
  gate.release.set_value();
  ASSERT_EQ(bothRan.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // Stop while a task runs: Stop returns only after it has finished.
  Gate second;
  std::atomic<bool> secondFinished{false};
  pool.AddTask(Task([&] {
    second.entered.set_value();
    second.released.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    secondFinished = true;
  }));
  ASSERT_EQ(second.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Released from another thread 50 ms later, so Stop is already waiting. The task's 100 ms sleep
  // then makes the secondFinished check show that Stop waited for it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    second.release.set_value();
  });
  pool.Stop();
  EXPECT_TRUE(secondFinished.load());
  releaser.join();
}

TEST(ThreadPool, TasksNotYetStartedAtStopNeverRun) {
  std::atomic<int> ran{0};
  {
    // Queued before Start and dropped by Stop without a worker ever existing.
    ThreadPoolImpl pool;
    // The pool is never started. The task stays queued and Stop discards it; the scope then
    // destroys this pool.
    pool.AddTask(Task([&] { ++ran; }));
    pool.Stop();
  }
  ThreadPoolImpl pool;
  pool.Start();
  Gate gate;
  pool.AddTask(gate.MakeTask());
  ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Both tasks are queued behind the held worker and are still waiting when Stop begins.
  pool.AddTask(Task([&] { ++ran; }));
  pool.AddTask(Task([&] { ++ran; }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.release.set_value();
  });
  pool.Stop();
  releaser.join();
  // Neither queued task ran, although the held task was released after Stop began.
  EXPECT_EQ(ran.load(), 0);
  // A later Start does not bring the dropped tasks back.
  std::promise<void> marker;
  pool.Start();
  pool.AddTask(Task([&] { marker.set_value(); }));
  ASSERT_EQ(marker.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.Stop();
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadPool, AnEmptyCallableThrowsWhenRun) {
  // Constructing with an empty std::function succeeds. Calling an empty std::function throws
  // std::bad_function_call, and the test expects Run to let it through.
  EasyTask0 task{std::function<void()>()};
  EXPECT_THROW(task.Run(), std::bad_function_call);
}

TEST(ThreadPool, StopFromItsOwnWorkerFailsWithResourceDeadlockAndLeavesThePoolUsable) {
  ThreadPoolImpl pool;
  pool.Start();
  std::promise<std::error_code> result;
  pool.AddTask(Task([&] {
    try {
      // The test expects Stop, called on its own worker, to throw std::system_error with
      // resource_deadlock_would_occur (as std::thread::join does on a self-join) rather than wait
      // on itself.
      pool.Stop();
      result.set_value(std::error_code());
    } catch (const std::system_error& e) {
      result.set_value(e.code());
    }
  }));
  auto code = result.get_future();
  ASSERT_EQ(code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(code.get(), std::errc::resource_deadlock_would_occur);
  // The failed Stop leaves the pool running and able to take more tasks.
  EXPECT_FALSE(pool.IsStopped());
  std::promise<void> after;
  pool.AddTask(Task([&] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.Stop();  // and the destructor after it does not end the process
}

// Many producers queue 10 000 numbered tasks while Stop comes at a random moment: every task ran
// at most once, each producer's tasks ran in the order queued, and Stop returned.
TEST(ThreadPool, StressManyProducersStopAtARandomMoment) {
  constexpr int kProducers = 8;
  // 8 × 1250 = 10 000 tasks, each with its own counter in runs.
  constexpr int kPerProducer = 1250;
  // Seeded anew on each run, so the moment of Stop differs between runs.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    ThreadPoolImpl pool;
    pool.Start();
    std::vector<std::atomic<int>> runs(kProducers * kPerProducer);
    std::vector<std::vector<int>> seen(kProducers);
    std::mutex seenLock;
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kPerProducer; ++i) {
          const int id = p * kPerProducer + i;
          pool.AddTask(Task([&, p, i, id] {
            ++runs[id];
            std::lock_guard<std::mutex> g(seenLock);
            seen[p].push_back(i);
          }));
        }
      });
    }
    // Stop comes 0 to 20 000 µs after the producers start. Early values stop with little queued;
    // late ones stop after many tasks have run.
    const int stopAfterUs = std::uniform_int_distribution<int>(0, 20000)(random);
    go = true;
    std::this_thread::sleep_for(std::chrono::microseconds(stopAfterUs));
    // Stop runs on its own thread, so a deadlock shows as a failed 60-second wait.
    auto stopped = std::async(std::launch::async, [&] { pool.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "Stop deadlocked";
    for (std::thread& t : producers) t.join();
    // Called again only after every producer has finished queuing, so the counters are read with
    // the pool stopped.
    pool.Stop();
    // Each counter is 0 or 1: a task dropped at Stop never ran, and no task ran twice.
    for (const std::atomic<int>& r : runs) ASSERT_LE(r.load(), 1);
    for (const std::vector<int>& s : seen) {
      // Indexes seen for one producer must strictly rise: its tasks ran in the order queued,
      // whatever was dropped.
      for (size_t k = 1; k < s.size(); ++k) ASSERT_LT(s[k - 1], s[k]);
    }
  }
}

}  // namespace
