/*
 * Feeds window events and perch menu ids to their handlers and reads the results from the fake
 * host's log. The hub window, labelled "coop", is handled through scripts run in its page, while
 * the other windows are hidden directly. Since most checks compare the whole log, a stray action
 * fails them as well as a missing one.
 */
#include "app/events.h"

#include <gtest/gtest.h>

#include "app/feedback.h"
#include "platform/fake/fake_cursors.h"
#include "platform/fake/fake_host.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

class EventsTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakeCursors cursors{fake.log};
  App app{fake.platform()};

  void SetUp() override {
    // Has to be set before a quit is handled, as quitting restores the cursors through this
    // pointer.
    app.platform().cursors = &cursors;
    settings::register_settings_state(app, settings::default_settings());
    for (const char* label : {"overlay", "perch", "welcome", "coop"}) {
      platform::WindowSpec spec;
      spec.label = label;
      ASSERT_TRUE(fake.host.build_window(spec));
      // Starts shown, so that a later hide makes a visible difference.
      fake.host.fake_window(label)->visible = true;
    }
    // Drops what building the windows logged, leaving the tests to compare the log from empty.
    fake.log.clear();
  }
  // Use only with the labels built in SetUp, since the pointer is dereferenced without a check.
  platform::fake::FakeWindow& win(const char* label) { return *fake.host.fake_window(label); }
};

TEST_F(EventsTest, ACloseRequestHidesEveryWindowButTheHub) {
  for (const char* label : {"welcome", "overlay", "perch"}) {
    handle_window_event(app, {label, WindowEventKind::CloseRequested});
    EXPECT_FALSE(win(label).visible) << label;
  }
  handle_window_event(app, {"coop", WindowEventKind::CloseRequested});
  EXPECT_TRUE(win("coop").visible);
  // The hub is still visible because its page decides how to close. The "&&" in the script makes
  // it do nothing when the page has not defined the hook.
  EXPECT_EQ(fake.log.entries(),
            (std::vector<std::string>{"welcome: hide", "overlay: hide", "perch: hide",
                                      "coop: eval window.__coopClose && window.__coopClose()"}));
}

// A failing hide, a failing script and an unknown label must each be absorbed. The fake logs the
// hide attempt even though it fails, but leaves no entry for the failed eval.
TEST_F(EventsTest, ACloseRequestSurvivesFailures) {
  win("welcome").failing.insert("hide");
  win("coop").failing.insert("eval");
  handle_window_event(app, {"welcome", WindowEventKind::CloseRequested});
  handle_window_event(app, {"coop", WindowEventKind::CloseRequested});
  handle_window_event(app, {"nonesuch", WindowEventKind::CloseRequested});
  EXPECT_EQ(fake.log.entries(), (std::vector<std::string>{"welcome: hide"}));
}

TEST_F(EventsTest, HubFocusRunsThePageHookUnlessMinimized) {
  const std::string hook = "coop: eval window.__coopFocused && window.__coopFocused()";
  struct Case {
    const char* name;
    bool minimized;
    bool query_fails;
    bool hook_runs;
  } cases[] = {
      {"shown", false, false, true},
      {"minimized", true, false, false},
      {"query fails", true, true, true},
  };
  for (const auto& c : cases) {
    fake.log.clear();
    win("coop").minimized = c.minimized;
    // The failure stays set for later rows, so the row that uses it must come last.
    if (c.query_fails) win("coop").failing.insert("is_minimized");
    handle_window_event(app, {"coop", WindowEventKind::Focused, true});
    EXPECT_EQ(fake.log.count(hook), c.hook_runs ? 1u : 0u) << c.name;
  }
}

TEST_F(EventsTest, OtherFocusChangesAndEventsDoNothing) {
  handle_window_event(app, {"coop", WindowEventKind::Unfocused, false});
  handle_window_event(app, {"welcome", WindowEventKind::Focused, true});
  handle_window_event(app, {"coop", WindowEventKind::Moved});
  handle_window_event(app, {"coop", WindowEventKind::Resized});
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{});
}

// Settings opens the hub first and then switches its view, and quit restores the cursors before it
// exits; comparing whole logs fixes both orders.
TEST_F(EventsTest, PerchMenuItemsReachTheirActions) {
  struct Case {
    const char* id;
    std::vector<std::string> log;
  } cases[] = {
      {"perch_open", {"coop: eval window.__coopOpen && window.__coopOpen()"}},
      {"perch_settings",
       {"coop: eval window.__coopOpen && window.__coopOpen()",
        "coop: eval window.__tarvoHubView && window.__tarvoHubView('settings')"}},
      {"perch_feedback", {"open " + feedback_compose_url("1.1.0", "linux")}},
      {"perch_quit", {"cursors restore", "quit 0"}},
  };
  for (const auto& c : cases) {
    fake.log.clear();
    handle_perch_menu_event(app, c.id);
    EXPECT_EQ(fake.log.entries(), c.log) << c.id;
  }
  EXPECT_EQ(fake.host.quit_status, 0);
}

TEST_F(EventsTest, UnknownAndTrayIdsDoNothing) {
  // Near misses by suffix, trailing space and case, then ids without the perch_ prefix: matching
  // is exact.
  for (const char* id : {"perch_quit2", "perch_open ", "Perch_quit", "perch_scroll", "open",
                         "settings", "feedback", "quit", ""})
    handle_perch_menu_event(app, id);
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{});
  EXPECT_FALSE(fake.host.quit_status.has_value());
}

TEST_F(EventsTest, QuitStillExitsWhenTheCursorsCannotBeRestored) {
  // With restoring broken, quit must still reach the host with status 0, or the user could not
  // leave the application.
  cursors.fail = true;
  fake.host.open_error = "no browser";
  handle_perch_menu_event(app, "perch_feedback");  // a note, then on to Quit
  handle_perch_menu_event(app, "perch_quit");
  EXPECT_EQ(fake.host.quit_status, 0);
}

}  // namespace
}  // namespace tarvo::app
