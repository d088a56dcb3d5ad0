/*
 * Checks how settings become the labels on the welcome card, and how the show_welcome and
 * send_feedback commands answer. The label test calls welcome_labels directly. The others send
 * commands through the fake host and dispatch_command, then look at the answer, the window and the
 * scripts it was given. Settings must be registered before show_welcome, since the card's bindings
 * come from them.
 */
#include "app/welcome.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "platform/fake/fake_host.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

// A binding that is switched off gives an empty label whatever its setting holds. Button names are
// matched by case: "x2" is the forward button, while "X2" is not recognised and gets the back
// button's label.
TEST(WelcomeLabels, FromTheSettings) {
  struct Case {
    std::string hotkey, fast_modifier, mouse_button;
    bool fast_on, mb4_on;
    WelcomeLabels want;
  } cases[] = {
      {"CommandOrControl+Space", "alt", "x1", true, true, {"Ctrl+Space", "Alt", "back side button"}},
      {"Alt+K", "ctrl+shift", "x2", true, true, {"Alt+K", "Ctrl+Shift", "forward side button"}},
      {"Alt+K", "alt", "middle", false, true, {"Alt+K", "", "middle click"}},
      {"Alt+K", "alt", "X2", true, true, {"Alt+K", "Alt", "back side button"}},
      {"Alt+K", "alt", "x2", false, false, {"Alt+K", "", ""}},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.hotkey = c.hotkey;
    s.fast_modifier = c.fast_modifier;
    s.mouse_button = c.mouse_button;
    s.fast_modifier_enabled = c.fast_on;
    s.mb4_enabled = c.mb4_on;
    WelcomeLabels got = welcome_labels(s);
    EXPECT_EQ(got.summon, c.want.summon);
    EXPECT_EQ(got.modifier, c.want.modifier) << c.fast_modifier;
    EXPECT_EQ(got.mouse, c.want.mouse) << c.mouse_button;
  }
}

class ShowWelcomeTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};

  void SetUp() override {
    settings::Settings s;
    // The quote in the key shows whether labels are escaped when they are put into a script.
    s.hotkey = "CommandOrControl+\"";
    s.mb4_enabled = false;
    settings::register_settings_state(app, s);
    fake.host.set_command_handler([this](platform::CommandCall c) {
      return dispatch_command(app, command_table(), std::move(c));
    });
  }
};

TEST_F(ShowWelcomeTest, ShowsTheCardAndRefreshesItsBindings) {
  auto a = fake.host.call("coop", "show_welcome");
  ASSERT_TRUE(a.resolved);
  EXPECT_EQ(a.json, "null");
  auto* w = fake.host.fake_window("welcome");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  // The quote arrives as a backslash and a quote, so the script stays one valid string. The mouse
  // label is empty because SetUp turned that binding off.
  EXPECT_EQ(w->scripts(), (std::vector<std::string>{
                              "window.__setHotkey && window.__setHotkey(\"Ctrl+\\\"\")",
                              "window.__setFastLane && window.__setFastLane(\"Alt\", \"\")"}));
  // Showing the card does not itself mark it as seen.
  EXPECT_FALSE(app.state<settings::SettingsState>().lock()->settings.seen_welcome);
  // Shown again: the same window, shown and refreshed again.
  fake.log.clear();
  ASSERT_TRUE(fake.host.call("coop", "show_welcome").resolved);
  EXPECT_EQ(fake.log.count("build window welcome"), 0u);
  // Clearing the log leaves the window's script list alone, so two scripts from each showing add
  // up to four.
  EXPECT_EQ(w->scripts().size(), 4u);
}

TEST_F(ShowWelcomeTest, FailuresAreSkippedAndTheAnswerIsStillNull) {
  fake.host.failing_builds.insert("welcome");
  auto a = fake.host.call("coop", "show_welcome");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(fake.host.fake_window("welcome"), nullptr);

  // With the window already there, the command gets past building and meets the failures of
  // showing, focusing and running scripts instead.
  fake.host.failing_builds.clear();
  platform::WindowSpec spec;
  spec.label = "welcome";
  ASSERT_TRUE(fake.host.build_window(spec));
  auto* w = fake.host.fake_window("welcome");
  w->failing = {"show", "set_focus", "eval"};
  a = fake.host.call("coop", "show_welcome");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.json, "null");
}

// Unlike show_welcome, this command passes a failure on: the opener's text becomes the caller's
// error.
TEST_F(ShowWelcomeTest, SendFeedbackAnswersTheOpenersError) {
  auto a = fake.host.call("coop", "send_feedback");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.json, "null");
  fake.host.open_error = "no browser";
  a = fake.host.call("perch", "send_feedback");
  EXPECT_FALSE(a.resolved);
  EXPECT_EQ(a.error, "no browser");
}

}  // namespace
}  // namespace tarvo::app
