#pragma once
// A focused-element service with scripted answers. Each reading takes the next
// scripted answer; the last one repeats. With nothing scripted it answers as a
// desktop without an accessibility bus does.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"

namespace tarvo::platform::fake {

class FakeFocus : public FocusService {
 public:
  explicit FakeFocus(ActionLog& log) : log_(log) {}

  // Logged as "focus: read".
  Result<FocusedElement> focused_element(uint64_t timeout_ms) override;

  void script(std::vector<Result<FocusedElement>> answers);
  // Answers from a function instead, e.g. one that looks at the fake clock.
  std::function<Result<FocusedElement>()> answer;

  std::vector<uint64_t> timeouts() const;

  // Logged as "focus: last". What the focus events last told.
  std::optional<FocusSighting> last_focus() override;
  std::optional<FocusSighting> sighting;

 private:
  ActionLog& log_;
  mutable std::mutex m_;
  std::deque<Result<FocusedElement>> answers_;
  std::vector<uint64_t> timeouts_;
};

}  // namespace tarvo::platform::fake
