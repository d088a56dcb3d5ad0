/*
 * Holds the callback given to start and calls it when a test switches windows.
 */
#include "platform/fake/fake_foreground.h"

namespace tarvo::platform::fake {

Status FakeForeground::start(std::function<void(WindowId)> on_change) {
  log_.add("foreground.start");
  std::lock_guard<std::mutex> g(m_);
  // A refused start stores no callback, so started() keeps its earlier answer.
  if (fail_) return err(*fail_);
  on_change_ = std::move(on_change);
  return Status();
}

void FakeForeground::fail_start(std::optional<std::string> error) {
  std::lock_guard<std::mutex> g(m_);
  fail_ = std::move(error);
}

bool FakeForeground::started() const {
  std::lock_guard<std::mutex> g(m_);
  return bool(on_change_);
}

void FakeForeground::switch_to(WindowId w) {
  std::function<void(WindowId)> f;
  {
    std::lock_guard<std::mutex> g(m_);
    // Copied so that it runs outside the lock and may itself call started or switch_to.
    f = on_change_;
  }
  if (f) f(w);
}

}  // namespace tarvo::platform::fake
