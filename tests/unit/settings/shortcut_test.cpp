/*
 * Checks which action a global shortcut starts. A press on FakeHotkeys reaches on_global_shortcut,
 * and the functions in shortcut_targets() are swapped for ones that add a line to the fake's log,
 * so the log shows both what ran and in which order. Those functions capture nothing and reach the
 * fixture through globals, which its constructor sets and its destructor clears.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/snip_flags.h"
#include "coop/coop_state.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_input.h"
#include "settings/hotkeys.h"
#include "settings/shortcut_handler.h"
#include "settings_fixture.h"
#include "support/case_name.h"

namespace tarvo::settings {
namespace {

using platform::KeyEventState;

platform::fake::ActionLog* g_log = nullptr;
bool g_armed = false;
app::App* g_app = nullptr;

// Whether HotkeyState is held while the session code runs: another thread
// tries to take it and must not get it quickly. The thread is joined once
// the handler has returned.
std::thread g_prober;

// Joining here would deadlock when the lock is held, since the caller has to return first. The
// flag is shared because the thread may set it after this function has ended. A test may get here
// only once: assigning to a thread that is still joinable ends the program.
std::string summon_lock_held() {
  auto got = std::make_shared<std::atomic<bool>>(false);
  g_prober = std::thread([got] {
    g_app->state<HotkeyState>().lock();
    *got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return *got ? " (HotkeyState free)" : " (HotkeyState held)";
}

class ShortcutTest : public ::testing::Test, public testing::SettingsFixture {
 protected:
  ShortcutTest() {
    g_log = &fake.log;
    g_armed = false;
    g_app = &app;
    capture::reset_snip_flags();
    app.platform().hotkeys = &hotkeys;
    app.platform().input = &input;
    app.manage<coop::CoopState>({});
    register_hotkey_states(app);
    ShortcutTargets& t = shortcut_targets();
    t.snip_full_screen = [](app::App&) { g_log->add("snip_full_screen"); };
    t.snip_window = [](app::App&, bool under) {
      g_log->add(under ? "snip_window under cursor" : "snip_window in front");
    };
    t.trigger_text_grab = [](app::App&) { g_log->add("trigger_text_grab"); };
    t.trigger_deliver_next = [](app::App&) { g_log->add("trigger_deliver_next"); };
    // Read at the time of the press, so a test can set g_armed after the fixture is built.
    t.session_armed = [](app::App&) { return g_armed; };
    t.arm_session = [](app::App&) { g_log->add("arm_session" + summon_lock_held()); };
    t.disarm_session = [](app::App&) { g_log->add("disarm_session" + summon_lock_held()); };
    for (const HotkeyRole& r : hotkey_roles())
      EXPECT_TRUE(bind_shortcut(app, r.role, r.default_accelerator)) << r.id;
    hotkeys.set_handler(
        [this](const platform::Shortcut& s, KeyEventState st) { on_global_shortcut(app, s, st); });
    // Drops what the set-up logged, so a test sees only its own lines.
    fake.log.clear();
  }
  ~ShortcutTest() override {
    // Comes first because the thread uses g_app and the app's HotkeyState, which must both still
    // exist.
    if (g_prober.joinable()) g_prober.join();
    shortcut_targets() = ShortcutTargets{};
    capture::reset_snip_flags();
    g_log = nullptr;
    g_app = nullptr;
  }

  platform::fake::FakeHotkeys hotkeys{fake.log};
  platform::fake::FakeInput input{fake.log};
};

struct PressCase {
  const char* accelerator;
  std::vector<std::string> log;
};

class ShortcutPress : public ShortcutTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(ShortcutPress, StartsTheRolesAction) {
  hotkeys.press(GetParam().accelerator);
  EXPECT_EQ(fake.log.entries(), GetParam().log);
}

void PrintTo(const PressCase& c, std::ostream* os) {
  *os << c.accelerator;
}

// The dummy key, where it is sent, comes before the action. Control with Space, with or without
// Shift, sends none.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortcutPress,
    ::testing::Values(PressCase{"CommandOrControl+Shift+Space", {"snip_full_screen"}},
                      PressCase{"CommandOrControl+Alt+W",
                                {"input: dummy_key", "snip_window under cursor"}},
                      PressCase{"Alt+C", {"input: dummy_key", "trigger_text_grab"}},
                      PressCase{"Alt+V", {"input: dummy_key", "trigger_deliver_next"}},
                      PressCase{"CommandOrControl+Space", {"arm_session (HotkeyState held)"}},
                      // Alt or Super sends the dummy key even when no role matches.
                      PressCase{"Super+Alt+Q", {"input: dummy_key"}},
                      PressCase{"CommandOrControl+Q", {}}),
    tarvo::testing::ByPrintedCase());

TEST_F(ShortcutTest, ReleasesDoNothing) {
  for (const HotkeyRole& r : hotkey_roles()) hotkeys.release(r.default_accelerator);
  EXPECT_TRUE(fake.log.entries().empty());
}

TEST_F(ShortcutTest, SummonEndsAnArmedSessionEvenDuringASnip) {
  // With the next test this fixes the order of the checks: an armed session is ended before the
  // snip flag can stop the summon.
  g_armed = true;
  capture::snip_flags().snipping = true;
  hotkeys.press("CommandOrControl+Space");
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{"disarm_session (HotkeyState held)"});
}

TEST_F(ShortcutTest, SummonDuringASnipArmsNothing) {
  capture::snip_flags().snipping = true;
  hotkeys.press("CommandOrControl+Space");
  EXPECT_TRUE(fake.log.entries().empty());
}

TEST_F(ShortcutTest, AShortcutIsMatchedByWhatTheRoleHoldsNow) {
  // After a rebinding the old keys do nothing and the new ones act.
  auto a = call("set_grab_hotkey",
                R"({"ctrl":true,"alt":false,"shift":true,"meta":false,"code":"KeyG"})");
  ASSERT_TRUE(a.resolved) << a.error;
  fake.log.clear();
  hotkeys.deliver(*hotkeys.parse("Alt+C"), KeyEventState::Pressed);
  hotkeys.press("CommandOrControl+Shift+G");
  // The two lines come from two different presses. Alt+C holds Alt, so it still sends the dummy
  // key but no longer starts the grab; the new keys hold neither Alt nor Super, so they add only
  // the grab.
  EXPECT_EQ(fake.log.entries(),
            (std::vector<std::string>{"input: dummy_key", "trigger_text_grab"}));
}

}  // namespace
}  // namespace tarvo::settings
