#pragma once
// A value behind one mutex. The guard is the only way in, so no caller can
// touch the value without holding the lock.
#include <mutex>
#include <utility>

namespace tarvo {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T v) : value_(std::move(v)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(mutex_, value_); }

  // Runs f with the lock held and returns what it returns.
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> g(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace tarvo
