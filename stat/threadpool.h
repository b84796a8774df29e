#pragma once
// A small pool of worker threads running queued tasks in order, away from the user-interface
// thread. Tasks are shared between the queue, the running list and the worker that runs them.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace qel {

class IThreadPool;

class IThreadTask {
 public:
  // Given the pool when the task is queued; a long task may poll IsStopped through it.
  virtual void SetThreadPool(IThreadPool* pool) = 0;
  // Asked of a running task when the pool stops; the pool waits for the task either way.
  virtual void Cancel() = 0;
  // Runs on a worker, outside every lock. Must not let an exception escape.
  virtual void Run() = 0;

 protected:
  ~IThreadTask() = default;
};

class IThreadPool {
 public:
  virtual bool IsStopped() const = 0;
  virtual ~IThreadPool() = default;
};

// A task that runs one callable. Made with std::make_shared; an empty callable raises
// std::bad_function_call when run.
class EasyTask0 : public IThreadTask {
 public:
  template <typename F>
  explicit EasyTask0(F&& callable) : callable_(std::forward<F>(callable)) {}
  virtual ~EasyTask0() = default;

  void SetThreadPool(IThreadPool* pool) override { pool_ = pool; }
  void Cancel() override {}
  void Run() override { callable_(); }

 private:
  IThreadPool* pool_ = nullptr;
  std::function<void()> callable_;
};

class ThreadPoolImpl : public IThreadPool {
 public:
  ThreadPoolImpl() = default;
  ~ThreadPoolImpl() override;
  ThreadPoolImpl(const ThreadPoolImpl&) = delete;
  ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;

  // Starts the workers unless the pool is already running.
  void Start();
  // Queues a task; it runs after every task queued before it. Tasks queued before Start wait.
  void AddTask(std::shared_ptr<IThreadTask> task);
  // Lets running tasks finish, joins the workers and drops the tasks not yet started. Called from
  // one of the pool's own workers it raises std::system_error (resource deadlock would occur).
  void Stop();
  bool IsStopped() const override { return !running_.load(); }

 private:
  void WorkerLoop();

  std::list<std::shared_ptr<IThreadTask>> runningTasks_;
  std::mutex runningLock_;
  std::list<std::shared_ptr<IThreadTask>> pendingTasks_;
  std::mutex queueLock_;
  std::list<std::thread> workers_;
  std::atomic<bool> running_{false};
  std::condition_variable wakeUp_;
  int32_t workerCount_ = 1;
};

}  // namespace qel
