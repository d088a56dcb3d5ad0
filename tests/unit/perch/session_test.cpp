/*
 * Checks how a session is armed, kept alive and ended. Arming starts the following bird on the
 * overlay, sets the values the mouse hook reads and puts up the session cursors; disarming undoes
 * this in a fixed order. Between the two, a single activity instant in SessionState decides when
 * the session idles out: touches and an open editor move it forward, and the check measures from
 * it. The tests drive this through direct calls, page commands and the housekeeping ticker, and
 * read the order of effects from the action log.
 */
#include "perch/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/housekeeping.h"
#include "capture/overlay_control.h"
#include "capture/road_fixture.h"
#include "perch/session_state.h"
#include "platform/fake/fake_foreground.h"
#include "platform/fake/fake_mouse_hook.h"
#include "settings/mouse_hook.h"
#include "support/case_name.h"

namespace tarvo::perch {
namespace {

using capture::testing::RoadTest;
using platform::Point;

// The functions put into session_targets() below have no captures, so they reach the current
// test's log and pen state through these two globals.
platform::fake::ActionLog* g_log = nullptr;
bool g_pen_busy = false;

class SessionTest : public RoadTest {
 protected:
  platform::fake::FakeMouseHook hook{fake.log};

  // The base fixture is complete by now, so its log and App can be used. The hook is started with
  // the real grab and event functions, which lets hook.grabs() reflect the state that arming sets.
  SessionTest() {
    g_log = &fake.log;
    g_pen_busy = false;
    session_targets().flush_pen = [](app::App&) { g_log->add("flush_pen"); };
    session_targets().pen_busy = [](app::App&) { return g_pen_busy; };
    app.platform().mouse_hook = &hook;
    EXPECT_TRUE(hook.start(settings::mouse_grabs, settings::mouse_hook_proc, {}));
  }
  // The targets are shared between tests. They are reset before the log pointer is cleared, so
  // that no flush_pen is left that would write through a null pointer.
  ~SessionTest() override {
    session_targets() = SessionTargets{};
    g_log = nullptr;
  }

  void set_pointer_setting(bool on) {
    app.state<settings::SettingsState>().lock()->settings.session_pointer = on;
  }
  std::optional<uint64_t> instant() { return app.state<SessionState>().lock()->last_activity_ms; }
  // Where in the action log an entry first appears; npos when it does not.
  size_t position(const std::string& entry) {
    auto e = fake.log.entries();
    auto it = std::find(e.begin(), e.end(), entry);
    // npos is the largest size_t, so a missing entry sorts after each one that was found.
    return it == e.end() ? std::string::npos : size_t(it - e.begin());
  }
  // Runs the function while holding the one stdout capture GoogleTest allows, so the function
  // passed in must not start another.
  std::string out_of(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
};

// The overlay lands at the origin of the monitor under the cursor and lets clicks through. The
// bird's start has to come before the cursors in the log.
TEST_F(SessionTest, ArmingLaysTheBirdThenOpensTheHookAndInstallsTheCursors) {
  pointer.cursor = Point{300, 400};
  // Qualified because the fixture has a member arm_session(bool), which hides the namespace's
  // function inside a test body.
  std::string out = out_of([&] { perch::arm_session(app); });
  EXPECT_TRUE(session_armed(app));
  EXPECT_EQ(instant(), fake.clock.steady_ms());
  EXPECT_NE(out.find("Tarvo follow_start(summon)"), std::string::npos);
  EXPECT_EQ(overlay->position, (Point{0, 0}));
  EXPECT_TRUE(overlay->ignore_cursor);
  EXPECT_EQ(evals(overlay).back(),
            R"(window.__tarvoFollowStart && window.__tarvoFollowStart("summon"))");
  EXPECT_TRUE(coop->on_top);  // a session keeps the hub on top
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  EXPECT_TRUE(h.hook_session_armed.load());
  EXPECT_TRUE(h.cut_gate_open.load());
  EXPECT_TRUE(hook.grabs().session_ctrl);
  EXPECT_GE(hook.wakeups(), 1u);
  EXPECT_LT(position("overlay: eval window.__tarvoFollowStart && "
                     "window.__tarvoFollowStart(\"summon\")"),
            position("cursors install"));
  EXPECT_EQ(log_count("cursors install"), 1u);
}

// The setting governs the install alone. Disarm restores without asking, so the system's cursors
// come back even if the setting changed after arming.
TEST_F(SessionTest, WithThePointerSettingOffNoCursorsGoUpButDisarmStillRestores) {
  set_pointer_setting(false);
  perch::arm_session(app);
  EXPECT_EQ(log_count("cursors install"), 0u);
  disarm_session(app);
  EXPECT_EQ(log_count("cursors restore"), 1u);
}

// The steps are flush the pen, stop the bird, put the overlay page to idle, hand the foreground
// back, restore the cursors. A cut and a drag are left half done on purpose: disarm has to clear
// these flags too, or the next gesture would start from stale state.
TEST_F(SessionTest, DisarmRunsItsStepsInOrder) {
  add_app_window(9, 900, "/apps/Notes.exe", {0, 0, 500, 500});
  windows.set_foreground_window(9);
  // Recorded while window 9 is in front, so disarm has an outside window to return to once window
  // 50, which carries our own process id, has taken its place.
  settings::foreground_event_callback(app, 9);  // the last outside window
  add_app_window(50, kOwnPid, "/opt/tarvo/tarvo.exe", {600, 0, 300, 300});
  windows.set_foreground_window(50);  // ours is in front
  perch::arm_session(app);
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  // A cut on screen while the session ends.
  capture::snip_flags().snipping = true;
  capture::snip_flags().overlay_shown = true;
  h.drag_state = settings::kDragSession;
  h.gesture_active = true;
  h.left_drag = true;
  h.diverting = true;
  // Starts false, so a stop call that never comes fails the test as well. The callback reads the
  // hook's flag at the moment the page is told to stop.
  bool armed_at_stop = false;
  overlay->on_eval = [&](const std::string& s) {
    if (s.find("__tarvoFollowStop") != std::string::npos)
      armed_at_stop = h.hook_session_armed.load();
  };
  fake.log.clear();
  disarm_session(app);

  EXPECT_FALSE(session_armed(app));
  EXPECT_TRUE(armed_at_stop);  // the hook's values go only after the bird stopped
  size_t flush = position("flush_pen");
  size_t stop = position("overlay: eval window.__tarvoFollowStop && window.__tarvoFollowStop()");
  size_t idle = position("overlay: eval " + std::string(capture::kIdleHook));
  size_t hand_back = position("windows.set_foreground 9");
  size_t restore = position("cursors restore");
  ASSERT_NE(flush, std::string::npos);
  // As npos is larger than a real position, finding this last entry and the strict ordering below
  // together prove that each earlier step was logged too.
  ASSERT_NE(restore, std::string::npos);
  EXPECT_LT(flush, stop);
  EXPECT_LT(stop, idle);
  EXPECT_LT(idle, hand_back);
  EXPECT_LT(hand_back, restore);
  EXPECT_FALSE(h.hook_session_armed.load());
  EXPECT_FALSE(h.cut_gate_open.load());
  EXPECT_FALSE(h.gesture_active.load());
  EXPECT_FALSE(h.left_drag.load());
  EXPECT_FALSE(h.diverting.load());
  EXPECT_EQ(h.drag_state.load(), settings::kDragIdle);
  EXPECT_FALSE(hook.grabs().session_ctrl);
  EXPECT_FALSE(snipping());
  EXPECT_FALSE(overlay_shown());
  EXPECT_FALSE(coop->on_top);
  EXPECT_FALSE(capture::follow_flags().following.load());
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
}

// Two conditions must hold: our window is in front, and an outside window is known. It may be
// known from a foreground event or from having been in front when the hook loop started. With
// another program in front nothing is handed back, since that would pull the user away from it.
// The cursors are restored in all four cases.
TEST_F(SessionTest, TheForegroundIsHandedBackOnlyFromOurOwnWindow) {
  struct Case {
    const char* name;
    bool ours_in_front;
    bool outside_recorded;
    bool in_front_at_start;
    bool handed_back;
  } cases[] = {
      {"ours in front, an outside window recorded", true, true, false, true},
      {"ours in front, the outside window in front since start-up", true, false, true, true},
      {"ours in front, no outside window", true, false, false, false},
      {"another program in front", false, true, false, false},
  };
  platform::fake::FakeForeground tracker{fake.log};
  app.platform().foreground = &tracker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::reset_last_foreign_window();
    add_app_window(9, 900, "/apps/Notes.exe", {0, 0, 500, 500});
    // The type is spelled out because a plain 9 and std::nullopt have no common type for the
    // conditional.
    windows.set_foreground_window(c.in_front_at_start ? std::optional<platform::WindowId>(9)
                                                      : std::nullopt);
    settings::foreground_hook_loop(app);
    if (c.outside_recorded) settings::foreground_event_callback(app, 9);
    add_app_window(50, kOwnPid, "/opt/tarvo/tarvo.exe", {600, 0, 300, 300});
    windows.set_foreground_window(c.ours_in_front ? 50 : 9);
    perch::arm_session(app);
    // Cleared after the setup, so that only what disarm does to the foreground is counted.
    fake.log.clear();
    disarm_session(app);
    EXPECT_EQ(log_count("windows.set_foreground 9"), c.handed_back ? 1u : 0u);
    EXPECT_EQ(log_count("cursors restore"), 1u);
  }
  // The tracker is a local of this test while the App belongs to the fixture, so the pointer must
  // go before the tracker does.
  app.platform().foreground = nullptr;
}

// End, touch and both forms of sync all resolve as usual with no session, and the empty log shows
// that none of them restored cursors or moved a window.
TEST_F(SessionTest, EndingWhatIsNotArmedDoesNothing) {
  fake.log.clear();
  for (const char* cmd : {"end_session", "session_touch"}) {
    auto a = fake.host.call("perch", cmd);
    EXPECT_TRUE(a.resolved) << cmd;
    EXPECT_EQ(a.json, "null");
  }
  EXPECT_TRUE(fake.host.call("coop", "session_sync", R"({"open":true})").resolved);
  EXPECT_TRUE(fake.host.call("coop", "session_sync", R"({"open":false})").resolved);
  disarm_session(app);
  EXPECT_FALSE(session_armed(app));  // touching never arms
  // The streamed part is evaluated only when the check fails, which is when the list has a first
  // entry.
  EXPECT_TRUE(fake.log.entries().empty()) << fake.log.entries().front();
}

// Times are relative to arming: the repeated start at 5,000 ms leaves the instant alone, the touch
// sets it to +5,000 and the sync with the hub open to +6,000. A sync without "open" is rejected
// rather than taken as false, which would end the session.
TEST_F(SessionTest, TheSessionCommands) {
  ASSERT_TRUE(fake.host.call("perch", "start_session").resolved);
  ASSERT_TRUE(session_armed(app));
  uint64_t armed_at = *instant();
  fake.clock.advance(5000);
  // Already armed: the instant is not refreshed and nothing is laid again.
  size_t installs = log_count("cursors install");
  ASSERT_TRUE(fake.host.call("perch", "start_session").resolved);
  EXPECT_EQ(instant(), armed_at);
  EXPECT_EQ(log_count("cursors install"), installs);
  ASSERT_TRUE(fake.host.call("coop", "session_touch").resolved);
  EXPECT_EQ(instant(), armed_at + 5000);
  fake.clock.advance(1000);
  ASSERT_TRUE(fake.host.call("coop", "session_sync", R"({"open":true})").resolved);
  EXPECT_EQ(instant(), armed_at + 6000);
  // Closing the hub ends the session.
  ASSERT_TRUE(fake.host.call("coop", "session_sync", R"({"open":false})").resolved);
  EXPECT_FALSE(session_armed(app));
  ASSERT_TRUE(fake.host.call("perch", "start_session").resolved);
  ASSERT_TRUE(fake.host.call("perch", "end_session").resolved);
  EXPECT_FALSE(session_armed(app));
  auto bad = fake.host.call("coop", "session_sync", "{}");
  EXPECT_FALSE(bad.resolved);
}

struct IdleCase {
  const char* name;
  uint64_t idle_ms;
  bool pen_busy;
  bool still_armed;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
  *os << c.name;
}

class IdleTable : public SessionTest, public ::testing::WithParamInterface<IdleCase> {};

// The pen state is set after the time has passed, so the check itself has to notice the open
// editor. It then moves the instant to now instead of merely skipping this round.
TEST_P(IdleTable, TheTickEndsASessionAfter120IdleSeconds) {
  const IdleCase& c = GetParam();
  perch::arm_session(app);
  fake.clock.advance(c.idle_ms);
  g_pen_busy = c.pen_busy;
  std::string out = out_of([&] { check_session_idle(app); });
  EXPECT_EQ(session_armed(app), c.still_armed);
  EXPECT_EQ(out.find("Tarvo: session idled out — disarming") != std::string::npos, !c.still_armed)
      << out;
  if (c.pen_busy) {
    EXPECT_EQ(instant(), fake.clock.steady_ms());  // an open editor is activity
  }
}

// The limit itself ends the session: 119,999 ms is still 119 whole seconds, one more millisecond
// makes 120. The busy case goes well past the limit, so it survives because of the pen and not
// because of its timing.
INSTANTIATE_TEST_SUITE_P(
    Idle, IdleTable,
    ::testing::Values(IdleCase{"119 whole seconds: it stays", 119'999, false, true},
                      IdleCase{"120 seconds: it ends", 120'000, false, false},
                      IdleCase{"an open pen keeps it alive", 300'000, true, true}),
    tarvo::testing::ByPrintedCase());

// The busy check at 300,000 ms becomes the new starting point. 119,000 ms later the session is
// alive, and 1,000 ms more completes the 120 seconds, although 420,000 ms have passed since
// arming.
TEST_F(SessionTest, AfterTheEditorClosesTheCountStartsFromTheLastBusyTick) {
  perch::arm_session(app);
  g_pen_busy = true;
  fake.clock.advance(300'000);
  check_session_idle(app);
  g_pen_busy = false;
  fake.clock.advance(119'000);
  check_session_idle(app);
  EXPECT_TRUE(session_armed(app));
  fake.clock.advance(1'000);
  out_of([&] { check_session_idle(app); });
  EXPECT_FALSE(session_armed(app));
}

// Shows that the ticker really runs the idle check. With 39 ticks making 117 s, a tick is 3 s and
// the fortieth reaches 120 s exactly.
TEST_F(SessionTest, TheHousekeepingTickIdlesTheSessionOut) {
  perch::arm_session(app);
  app::start_housekeeping_ticker(app);
  std::string out = out_of([&] {
    // One tick at a time, so each posted check sees the clock as it stood at that tick.
    for (int i = 0; i < 39; ++i) {
      fake.clock.advance(app::kTickMs);
      fake.host.run_posted();
    }
  });
  EXPECT_TRUE(session_armed(app)) << out;  // 117 s
  out = out_of([&] {
    fake.clock.advance(app::kTickMs);
    fake.host.run_posted();
  });
  EXPECT_FALSE(session_armed(app));
  EXPECT_NE(out.find("Tarvo: session idled out — disarming"), std::string::npos) << out;
}

// Dismissing goes through the full disarm, as the single cursor restore shows, so the session
// cannot stay armed behind a hidden overlay.
TEST_F(SessionTest, DismissingTheOverlayEndsTheSession) {
  perch::arm_session(app);
  ASSERT_TRUE(fake.host.call("overlay", "dismiss_overlay").resolved);
  EXPECT_FALSE(session_armed(app));
  EXPECT_EQ(log_count("cursors restore"), 1u);
}

// The command acts at once while a session is armed: switching off restores the system's cursors
// and switching on installs all three again, without arming anew.
TEST_F(SessionTest, ThePointerSettingDuringASession) {
  perch::arm_session(app);
  fake.log.clear();
  ASSERT_TRUE(fake.host.call("coop", "set_session_pointer", R"({"enabled":false})").resolved);
  EXPECT_EQ(log_count("cursors restore"), 1u);
  ASSERT_TRUE(fake.host.call("coop", "set_session_pointer", R"({"enabled":true})").resolved);
  EXPECT_EQ(log_count("cursors install"), 1u);
  EXPECT_EQ(cursors.last_install.size(), 3u);
}

}  // namespace
}  // namespace tarvo::perch
