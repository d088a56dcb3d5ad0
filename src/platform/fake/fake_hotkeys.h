#pragma once
// The hotkey facility for tests: the real accelerator grammar, a registry that
// refuses a combination twice, combinations scripted as owned by another
// program, and presses sent by hand. Registrations are logged as
// "hotkeys.register <accelerator-ish>" / "hotkeys.unregister ...".
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"

namespace tarvo::platform::fake {

class FakeHotkeys : public HotkeyFacility {
 public:
  explicit FakeHotkeys(ActionLog& log) : log_(log) {}

  Result<Shortcut> parse(const std::string& accelerator) override;
  Status register_shortcut(const Shortcut& s) override;
  Status unregister_shortcut(const Shortcut& s) override;
  void set_handler(std::function<void(const Shortcut&, KeyEventState)> h) override;
  // Held off, presses reach nothing of ours; logged "hotkeys.hold_off" and
  // "hotkeys.take_up".
  Status hold_off(bool off) override;

  // Test controls.
  // Registering this accelerator fails as if another program owned it.
  void own_elsewhere(const std::string& accelerator);
  void release_elsewhere(const std::string& accelerator);
  // Every registration fails while set (the facility is out of order).
  void fail_all_registrations(bool on);
  bool is_registered(const std::string& accelerator);
  std::vector<Shortcut> registered() const;
  bool held_off() const;
  // Delivers a press or release as the facility would, for the parsed text.
  void press(const std::string& accelerator);
  void release(const std::string& accelerator);
  void deliver(const Shortcut& s, KeyEventState state);
  // A readable name of a shortcut, as the log writes it: "Ctrl+Shift+space".
  static std::string describe(const Shortcut& s);

 private:
  ActionLog& log_;
  mutable std::mutex m_;
  std::vector<Shortcut> registered_;
  std::set<std::pair<uint32_t, uint32_t>> elsewhere_;
  bool fail_all_ = false;
  bool held_off_ = false;
  std::function<void(const Shortcut&, KeyEventState)> handler_;
};

}  // namespace tarvo::platform::fake
