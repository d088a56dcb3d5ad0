/*
 * Runs settings commands end to end: call() goes through the fake host to the dispatcher, and a
 * test can then compare the live record, the file and the values shared with the mouse hook. Those
 * shared values don't belong to the fixture, so the constructor resets them before it registers
 * any state.
 */
#pragma once
// An App on the fake with SettingsState registered, the command table as the
// host's command handler, and a mouse hook that counts its wake-ups.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/dispatch.h"
#include "perch/session_state.h"
#include "platform/fake/fake_host.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::settings::testing {

class CountingMouseHook : public platform::MouseHook {
 public:
  // Reports success but drops the callbacks, so no mouse event ever comes from this hook.
  Status start(std::function<platform::MouseGrabs()>,
               std::function<bool(const platform::MouseEvent&)>, GrabReport) override {
    return Status();
  }
  void grabs_changed() override { ++changes; }
  std::atomic<int> changes{0};
};

class SettingsFixture {
 public:
  SettingsFixture() {
    reset_hook_copies();
    register_settings_state(app, default_settings());
    app.manage<perch::SessionState>({});
    fake.host.set_command_handler([this](platform::CommandCall c) {
      return app::dispatch_command(app, app::command_table(), std::move(c));
    });
  }

  static void reset_hook_copies() {
    MouseHookShared& h = mouse_hook_shared();
    h.trigger_button = 0;
    h.fast_modifier_mask = 2;
    h.hook_mb4_enabled = true;
    h.hook_fast_modifier_enabled = true;
    h.hook_session_armed = false;
  }

  platform::fake::FakeAnswer call(const std::string& name, const std::string& args = "{}") {
    return fake.host.call("coop", name, args);
  }

  Settings live() { return current_settings(app); }

  // Changes only the record in memory, under its lock; the file and the hook's copies keep their
  // old values.
  void set_live(const Settings& s) { app.state<SettingsState>().lock()->settings = s; }

  std::optional<std::string> file_text() {
    std::ifstream in(file, std::ios::binary);
    // Nothing means the file can't be opened; an empty file gives an empty string.
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The record as the file holds it, or nothing without a file.
  std::optional<Settings> file_record() {
    auto text = file_text();
    if (!text) return std::nullopt;
    Result<Settings> r = parse_settings(*text);
    // Text that doesn't parse also gives nothing, so use file_text() to tell that from no file.
    if (!r) return std::nullopt;
    return *r;
  }

  void arm_session() { app.state<perch::SessionState>().lock()->last_activity_ms = 1; }

  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  CountingMouseHook hook;
  // Declared after fake and hook because with_hook() uses both.
  app::App app{with_hook()};
  std::filesystem::path file = dir.path() / "local" / "com.tarvo.desktop" / "settings.json";

 private:
  platform::Platform with_hook() {
    platform::Platform p = fake.platform();
    p.mouse_hook = &hook;
    return p;
  }
};

}  // namespace tarvo::settings::testing
