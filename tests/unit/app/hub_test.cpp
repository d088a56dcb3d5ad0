/*
 * Checks how the hub window, labelled coop, is opened, closed, toggled and switched to settings,
 * and how the archive folder is opened. The fake host writes window calls and evaluated scripts to
 * one log, so most tests compare that log in exact order. Two routes appear: some functions ask
 * the page to act by evaluating a hook, while coop_set_open works on the window itself. Failures
 * are set up through a window's failing set or the host's open_error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/dispatch.h"
#include "capture/snip_flags.h"
#include "coop/hub_window.h"
#include "perch/session_state.h"
#include "platform/fake/fake_host.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::coop {
namespace {

// The hooks test that the function exists before calling it, so a page that has not defined it yet
// ignores the request instead of throwing.
const std::string kOpen = "coop: eval window.__coopOpen && window.__coopOpen()";
const std::string kClose = "coop: eval window.__coopClose && window.__coopClose()";
const std::string kTray = "coop: eval window.__coopTrayOpen && window.__coopTrayOpen()";
const std::string kSettingsView =
    "coop: eval window.__tarvoHubView && window.__tarvoHubView('settings')";

class HubTest : public ::testing::Test {
 protected:
  // Members are built in this order: the platform needs the folder's path and the app needs the
  // platform.
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};

  HubTest() {
    // The hub's on-top rule reads the settings and the session.
    settings::register_settings_state(app, settings::default_settings());
    app.manage(perch::SessionState{});
  }

  // Clears the log after building, so that a test sees its own calls without the build entry.
  // Windows made earlier stay in place.
  platform::fake::FakeWindow& make(const char* label) {
    platform::WindowSpec spec;
    spec.label = label;
    EXPECT_TRUE(fake.host.build_window(spec));
    fake.log.clear();
    return *fake.host.fake_window(label);
  }
};

// A missing window is no error for these calls: set_hub_page_open still answers true and nothing
// is logged.
TEST_F(HubTest, WithoutAHubWindowTheEntryPointsDoNothing) {
  EXPECT_TRUE(set_hub_page_open(app, true));
  toggle_hub(app);
  open_settings(app);
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{});
}

TEST_F(HubTest, PageOpenAndCloseHooks) {
  auto& hub = make("coop");
  EXPECT_TRUE(set_hub_page_open(app, true));
  EXPECT_TRUE(set_hub_page_open(app, false));
  EXPECT_EQ(fake.log.entries(), (std::vector<std::string>{kOpen, kClose}));
  hub.failing.insert("eval");
  EXPECT_TRUE(set_hub_page_open(app, true));  // a failed hook is ignored
}

// Only a window known to be minimized gets the open hook. A hidden one gets the tray hook, and so
// does one whose query fails, even though it is minimized in that case.
TEST_F(HubTest, ToggleAsksThePageByTheMinimizedState) {
  auto& hub = make("coop");
  struct Case {
    const char* name;
    bool minimized;
    bool visible;
    bool query_fails;
    std::string hook;
  } cases[] = {
      {"minimized", true, true, false, kOpen},
      {"shown", false, true, false, kTray},
      {"hidden, never shown", false, false, false, kTray},
      {"query fails", true, true, true, kTray},
  };
  for (const auto& c : cases) {
    fake.log.clear();
    hub.minimized = c.minimized;
    hub.visible = c.visible;
    // Nothing takes this failure out again, so the failing case has to stay last in the table.
    if (c.query_fails) hub.failing.insert("is_minimized");
    toggle_hub(app);
    EXPECT_EQ(fake.log.entries(), std::vector<std::string>{c.hook}) << c.name;
  }
}

TEST_F(HubTest, OpenSettingsOpensThenSwitchesTheView) {
  make("coop");
  open_settings(app);
  EXPECT_EQ(fake.log.entries(), (std::vector<std::string>{kOpen, kSettingsView}));
}

TEST_F(HubTest, SetOpenShowsTheHubOrMinimizesIt) {
  // Calls go through the real command table, which also covers the parsing of the JSON argument
  // and the form of the answer.
  fake.host.set_command_handler([this](platform::CommandCall c) {
    return app::dispatch_command(app, app::command_table(), std::move(c));
  });
  auto missing = fake.host.call("coop", "coop_set_open", R"({"open":true})");
  EXPECT_EQ(missing.error, "coop window missing");
  // The overlay has to exist because opening the hub during a snip gives the focus to the overlay,
  // not to the hub.
  make("overlay");
  auto& hub = make("coop");
  // The expected logs are complete, so an extra call fails as well. Opening makes the same calls
  // from minimized and from hidden. During a snip the hub is unmaximized and not focused. Closing
  // only minimizes, which is why visible stays true in every row.
  struct Case {
    const char* name;
    bool open, snipping, minimized, visible;
    std::vector<std::string> log;
  } cases[] = {
      {"open from minimized",
       true,
       false,
       true,
       true,
       {"coop: unminimize", "coop: show", "coop: set_focus", "coop: set_always_on_top off"}},
      {"open while hidden",
       true,
       false,
       false,
       false,
       {"coop: unminimize", "coop: show", "coop: set_focus", "coop: set_always_on_top off"}},
      {"open during a snip",
       true,
       true,
       true,
       true,
       {"coop: unminimize", "coop: show", "coop: unmaximize", "overlay: set_focus",
        "coop: set_always_on_top off"}},
      {"close", false, false, false, true, {"coop: minimize"}},
  };
  for (const auto& c : cases) {
    hub.minimized = c.minimized;
    hub.visible = c.visible;
    capture::snip_flags().snipping = c.snipping;
    fake.log.clear();
    auto a =
        fake.host.call("coop", "coop_set_open", c.open ? R"({"open":true})" : R"({"open":false})");
    EXPECT_EQ(a.json, "null") << c.name;
    EXPECT_EQ(fake.log.entries(), c.log) << c.name;
    EXPECT_EQ(hub.visible, true) << c.name;
    EXPECT_EQ(hub.minimized, !c.open) << c.name;
  }
  // The flags are not part of the fixture and would carry a running snip into the next test.
  capture::snip_flags().snipping = false;
}

// Only show and minimize decide the result. In the first call unminimize fails before show does,
// yet the answer names show; once show works, the failures of the other calls no longer matter.
TEST_F(HubTest, AFailedShowOrMinimizeIsTheAnswer) {
  auto& hub = make("coop");
  hub.failing = {"show", "minimize", "unminimize", "set_focus"};
  Status s = coop_set_open(app, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "show failed");
  s = coop_set_open(app, false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "minimize failed");
  hub.failing = {"unminimize", "set_focus", "unmaximize"};
  EXPECT_TRUE(coop_set_open(app, true));
}

TEST_F(HubTest, TheArchiveFolderIsCreatedThenOpened) {
  auto archive = dir.path() / "local" / "com.tarvo.desktop" / "Coop" / "archive";
  ASSERT_TRUE(coop_open_archive(app));
  EXPECT_TRUE(std::filesystem::is_directory(archive));
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{"open " + archive.string()});
  // The folder exists by now, so the failure comes from opening it. It is both returned and
  // printed as a notice, where the apostrophe appears in its HTML form.
  fake.host.open_error = "no file browser";
  ::testing::internal::CaptureStdout();
  Status s = coop_open_archive(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no file browser");
  EXPECT_NE(
      out.find(
          "Tarvo note: <span class=\"bad\">Couldn&#39;t open the archive folder: no file browser"),
      std::string::npos)
      << out;
}

TEST_F(HubTest, AFolderThatCannotBeMadeIsTheAnswer) {
  // A plain file in place of a parent folder makes creating the archive fail. The loop then checks
  // that no log entry starts with "open ", so the file browser was not asked for a folder that
  // isn't there.
  std::ofstream(dir.path() / "local") << "a file where the data folder should be";
  Status s = coop_open_archive(app);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
  for (const auto& e : fake.log.entries()) EXPECT_NE(e.rfind("open ", 0), 0u) << e;
}

}  // namespace
}  // namespace tarvo::coop
