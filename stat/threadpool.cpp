/*
 * Runs queued tasks on worker threads. AddTask appends to pendingTasks_ under queueLock_ and wakes
 * one worker. A worker takes the front task, lists it in runningTasks_ under runningLock_ while
 * Run executes, and removes it afterwards. Stop clears running_, wakes every worker, asks running
 * tasks to cancel, joins the workers and then drops whatever is still queued. No task runs before
 * Start, and with workerCount_ at 1 tasks run one at a time in queue order.
 */
#include "stat/threadpool.h"

#include <system_error>

#include "base/comref.h"

namespace qel {

ThreadPoolImpl::~ThreadPoolImpl() { Stop(); }

void ThreadPoolImpl::Start() {
  std::lock_guard<std::mutex> guard(queueLock_);
  if (running_.load()) return;
  running_.store(true);
  // The lock is held while the threads are made, so new workers block on queueLock_ until Start
  // returns.
  for (int32_t i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

void ThreadPoolImpl::AddTask(std::shared_ptr<IThreadTask> task) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    task->SetThreadPool(this);
    pendingTasks_.push_back(std::move(task));
  }
  wakeUp_.notify_one();
}

void ThreadPoolImpl::Stop() {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (!running_.load()) return;
    // A worker cannot join itself: fail before the pool is half shut down.
    for (const std::thread& worker : workers_) {
      if (worker.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
      }
    }
    running_.store(false);
  }
  wakeUp_.notify_all();
  {
    std::lock_guard<std::mutex> guard(runningLock_);
    for (const std::shared_ptr<IThreadTask>& task : runningTasks_) {
      std::shared_ptr<IThreadTask> held = task;
      held->Cancel();
    }
  }
  // Joining waits for each task already inside Run. The queue is cleared only after the workers
  // are gone, so no worker can take a task from it in the meantime.
  for (std::thread& worker : workers_) worker.join();
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    pendingTasks_.clear();
  }
  workers_.clear();
}

void ThreadPoolImpl::WorkerLoop() {
  // Tasks may use COM and OLE (the shell, drag and drop): each worker is a single-threaded
  // apartment, balanced on every way out of the loop.
  const ApartmentScope com(ApartmentScope::kCom);
  const ApartmentScope ole(ApartmentScope::kOle);
  while (running_.load()) {
    std::shared_ptr<IThreadTask> task;
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      wakeUp_.wait(lock, [this] { return !pendingTasks_.empty() || !running_.load(); });
      // A stop takes precedence over queued tasks: they stay queued for Stop to drop.
      if (!running_.load()) break;
      task = pendingTasks_.front();
      pendingTasks_.pop_front();
    }
    {
      std::lock_guard<std::mutex> guard(runningLock_);
      runningTasks_.push_back(task);
    }
    task->Run();
    {
      std::lock_guard<std::mutex> guard(runningLock_);
      for (auto it = runningTasks_.begin(); it != runningTasks_.end(); ++it) {
        if (*it == task) {
          runningTasks_.erase(it);
          break;
        }
      }
    }
    task.reset();
  }
}

}  // namespace qel
