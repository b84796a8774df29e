#pragma once
// Hands out one process-wide object of T as a shared pointer, made on first use (thread-safe) and
// kept until process exit.
#include <memory>
#include <mutex>

namespace qel {

template <typename T>
class CSingleT {
 public:
  static std::shared_ptr<T> Instance() {
    static std::once_flag once;
    static std::shared_ptr<T> instance;
    std::call_once(once, [] { instance.reset(new T()); });
    return instance;
  }

 protected:
  CSingleT() = default;
  ~CSingleT() = default;
};

}  // namespace qel
