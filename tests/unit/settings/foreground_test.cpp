/*
 * Checks which window is remembered as the user's own while focus moves between programs.
 * foreground_hook_loop() starts the fake tracker, and each switch_to() then plays one focus
 * change, which is kept only if the window belongs to a known process other than ours. The fake
 * window queries supply the process behind each id. The remembered window outlives a single App,
 * so the fixture resets it before and after each test.
 */
#include "settings/foreground.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_foreground.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_window_queries.h"
#include "support/temp_dir.h"

namespace tarvo::settings {
namespace {

class ForegroundTest : public ::testing::Test {
 protected:
  ForegroundTest() {
    reset_last_foreign_window();
    app.platform().windows = &windows;
    app.platform().foreground = &tracker;
    // Process 100 is ours, so 0x20 counts as our own window, 0x10 and 0x30 as other programs', and
    // 0x40 with process 0 as unknown.
    windows.set_own_pid(100);
    windows.add_window({0x10, 200, "C:/apps/editor.exe", "notes", platform::Rect{0, 0, 10, 10}});
    windows.add_window({0x20, 100, "C:/apps/tarvo.exe", "Coop", platform::Rect{0, 0, 10, 10}});
    windows.add_window({0x30, 300, "C:/apps/browser.exe", "page", platform::Rect{0, 0, 10, 10}});
    windows.add_window({0x40, 0, "", "no process", platform::Rect{0, 0, 10, 10}});
  }
  ~ForegroundTest() override { reset_last_foreign_window(); }

  tarvo::testing::TempDir dir;
  // Members are built in this order: the app takes its platform from fake, and the two fakes below
  // write to fake's log, so fake has to come before them.
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};
  platform::fake::FakeWindowQueries windows{fake.log};
  platform::fake::FakeForeground tracker{fake.log};
};

TEST_F(ForegroundTest, KeepsOnlyWindowsOfOtherPrograms) {
  foreground_hook_loop(app);
  EXPECT_EQ(last_foreign_window(), 0u);  // nothing before the first switch
  tracker.switch_to(0x10);
  EXPECT_EQ(last_foreign_window(), 0x10u);
  tracker.switch_to(0x20);  // our own hub
  EXPECT_EQ(last_foreign_window(), 0x10u);
  tracker.switch_to(0x40);  // no process known
  EXPECT_EQ(last_foreign_window(), 0x10u);
  tracker.switch_to(0);
  EXPECT_EQ(last_foreign_window(), 0x10u);
  tracker.switch_to(0x30);
  EXPECT_EQ(last_foreign_window(), 0x30u);
}

TEST_F(ForegroundTest, AWindowAlreadyGoneIsSkipped) {
  foreground_hook_loop(app);
  tracker.switch_to(0x10);
  // The id is still reported as a switch, but its process can no longer be looked up, so the
  // earlier window stays.
  windows.remove_window(0x30);
  tracker.switch_to(0x30);
  EXPECT_EQ(last_foreign_window(), 0x10u);
}

// Under X11 nothing reads as in front while our overlay holds the keyboard
// (or after a click on the desktop): the window that was in front when the
// tracker started stands for the user's window until a switch is seen.
TEST_F(ForegroundTest, TheWindowInFrontAtStartUpIsTheOutsideWindowUntilASwitch) {
  // at_start is in front when the tracker starts, closed_since removes it afterwards, and
  // switched_to is a later focus change. outside is the answer expected once nothing is in front.
  struct Case {
    const char* name;
    std::optional<platform::WindowId> at_start;
    bool closed_since;
    std::optional<platform::WindowId> switched_to;
    std::optional<platform::WindowId> outside;
  };
  const Case cases[] = {
      {"another program's window", 0x10, false, std::nullopt, 0x10},
      {"our own window", 0x20, false, std::nullopt, std::nullopt},
      {"no window", std::nullopt, false, std::nullopt, std::nullopt},
      {"a window with no process", 0x40, false, std::nullopt, std::nullopt},
      {"closed since", 0x10, true, std::nullopt, std::nullopt},
      {"a switch seen since", 0x10, false, 0x30, 0x30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_last_foreign_window();
    // Has to be set before the loop starts, since the tracker's start is the moment at which the
    // front window is noted.
    windows.set_foreground_window(c.at_start);
    foreground_hook_loop(app);
    EXPECT_EQ(last_foreign_window(), 0u);  // not a switch
    if (c.closed_since) windows.remove_window(*c.at_start);
    if (c.switched_to) tracker.switch_to(*c.switched_to);
    // With the front emptied, the answer can come only from a seen switch or from the window noted
    // at the start.
    windows.set_foreground_window(std::nullopt);
    EXPECT_EQ(outside_window(windows), c.outside);
    // The same answer in another form: here 0 stands for no window, where outside_window() gives
    // an empty optional.
    EXPECT_EQ(known_foreign_window(windows), c.outside.value_or(0));
    if (c.closed_since)
      windows.add_window({0x10, 200, "C:/apps/editor.exe", "notes", platform::Rect{0, 0, 10, 10}});
  }
}

TEST_F(ForegroundTest, ATrackerThatCannotStartIsReported) {
  // A failed start must not throw or stop the program: it is printed with the tracker's reason,
  // and no window is remembered.
  tracker.fail_start("cannot open the X display");
  ::testing::internal::CaptureStderr();
  foreground_hook_loop(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarvo: foreground hook install failed; Coop delivery will have no target (cannot "
            "open the X display)\n");
  EXPECT_EQ(last_foreign_window(), 0u);
}

}  // namespace
}  // namespace tarvo::settings
