#pragma once
// The foreground hook for tests: switches of the window in front are sent by
// hand and reach the tracker's callback on the calling thread.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"

namespace tarvo::platform::fake {

class FakeForeground : public ForegroundHook {
 public:
  explicit FakeForeground(ActionLog& log) : log_(log) {}

  // Logged as "foreground.start"; fails with the scripted error.
  Status start(std::function<void(WindowId)> on_change) override;

  void fail_start(std::optional<std::string> error);
  bool started() const;
  void switch_to(WindowId w);

 private:
  ActionLog& log_;
  mutable std::mutex m_;
  std::optional<std::string> fail_;
  std::function<void(WindowId)> on_change_;
};

}  // namespace tarvo::platform::fake
