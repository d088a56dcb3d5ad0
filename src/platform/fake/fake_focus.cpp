/*
 * Answers focus readings from a test's function or, without one, from a queue of scripted results,
 * and records the timeout of each reading.
 */
#include "platform/fake/fake_focus.h"

namespace tarvo::platform::fake {

Result<FocusedElement> FakeFocus::focused_element(uint64_t timeout_ms) {
  log_.add("focus: read");
  std::function<Result<FocusedElement>()> f;
  {
    std::lock_guard<std::mutex> g(m_);
    timeouts_.push_back(timeout_ms);
    // Copied under the lock and called after its release, so the function may itself call script
    // or timeouts without deadlocking.
    f = answer;
    if (!f) {
      if (answers_.empty()) return err("no accessibility bus");
      Result<FocusedElement> r = answers_.front();
      // The last entry stays queued: scripting A and B gives A, B, B.
      if (answers_.size() > 1) answers_.pop_front();
      return r;
    }
  }
  return f();
}

void FakeFocus::script(std::vector<Result<FocusedElement>> answers) {
  std::lock_guard<std::mutex> g(m_);
  answers_.assign(answers.begin(), answers.end());
}

std::vector<uint64_t> FakeFocus::timeouts() const {
  std::lock_guard<std::mutex> g(m_);
  return timeouts_;
}

std::optional<FocusSighting> FakeFocus::last_focus() {
  log_.add("focus: last");
  std::lock_guard<std::mutex> g(m_);
  return sighting;
}

}  // namespace tarvo::platform::fake
