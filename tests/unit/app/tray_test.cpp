/*
 * Checks the tray icon, its tooltip and menu, and the waiting count drawn on the hub window's
 * icon, all against a fake platform. A case makes a hub window if it needs one, calls build_tray
 * or refresh_tray, and reads the outcome from the fake tray's spec and the shared log. Menu ids
 * travel from the fake host through the handler set in SetUp to handle_menu_event. The last drawn
 * count lives outside App, so it has to be reset before each case.
 */
#include "app/tray.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/badge.h"
#include "app/events.h"
#include "app/feedback.h"
#include "app/icons.h"
#include "coop/coop_state.h"
#include "coop/notify.h"
#include "platform/fake/fake_cursors.h"
#include "platform/fake/fake_host.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

using platform::TrayButton;
using platform::TrayButtonState;

const std::string kToggle = "coop: eval window.__coopTrayOpen && window.__coopTrayOpen()";

// Members are built in the order written and destroyed in reverse: the platform needs the
// directory's path, the cursors need the platform's log, and the app needs the platform.
class TrayTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakeCursors cursors{fake.log};
  App app{fake.platform()};

  void SetUp() override {
    app.platform().cursors = &cursors;
    // The largest value equals no count used here, so even a first refresh at 0 counts as a
    // change. Without the reset, a count left by an earlier test in the same process could
    // suppress that first draw.
    last_badge_count() = UINT64_MAX;  // as at process start
    settings::register_settings_state(app, settings::Settings{});
    fake.host.set_menu_event_handler([this](const std::string& id) { handle_menu_event(app, id); });
  }
  platform::fake::FakeWindow& make_hub() {
    platform::WindowSpec spec;
    spec.label = "coop";
    EXPECT_TRUE(fake.host.build_window(spec));
    return *fake.host.fake_window("coop");
  }
  // Throws when no tray was built, so call it only after build_tray.
  std::string tooltip() { return fake.host.trays.at("main").spec.tooltip; }
  // Counts icon draws since the log was last cleared. The size is that of the stored taskbar
  // picture, which TheStoredPicturesDecode pins at 512 by 512.
  size_t icon_sets() { return fake.log.count("coop: set_icon 512x512"); }
};

TEST(TrayTooltip, NamesTheSummonKeyAndTheWaitingCount) {
  // At 0 the waiting part is left out altogether, separator included.
  EXPECT_EQ(tray_tooltip("Ctrl+Space", 0), "Tarvo \u00b7 Ctrl+Space to summon");
  EXPECT_EQ(tray_tooltip("Ctrl+Space", 3), "Tarvo \u00b7 Ctrl+Space to summon \u00b7 3 waiting");
}

TEST_F(TrayTest, BuildsTheIconWithItsMenuHiddenByDefault) {
  make_hub();
  settings::Settings loaded;
  // This key differs from the one in the record registered by SetUp, so the tooltip check below
  // shows which of the two is used.
  loaded.hotkey = "CommandOrControl+Shift+K";
  ASSERT_TRUE(build_tray(app, loaded, 0));
  const auto& tray = fake.host.trays.at("main");
  EXPECT_FALSE(tray.spec.visible);
  EXPECT_EQ(tray.spec.icon.width, 32u);
  std::vector<std::string> items;
  // A disabled item would get a trailing "!", so the expected list also states that all four are
  // enabled.
  for (const auto& m : tray.spec.menu)
    items.push_back(m.id + "=" + m.text + (m.enabled ? "" : "!"));
  EXPECT_EQ(items, (std::vector<std::string>{"open=Open the Coop", "settings=Settings\u2026",
                                             "feedback=Send feedback\u2026", "quit=Quit"}));
  // The live record names the summon key from here on.
  EXPECT_EQ(tooltip(), "Tarvo \u00b7 Ctrl+Space to summon");
  // The first refresh of a run always draws the hub's icon, plain at 0.
  EXPECT_EQ(icon_sets(), 1u);
  EXPECT_EQ(fake.host.fake_window("coop")->icon.rgba,
            compose_taskbar_icon(taskbar_base_png(), 0).rgba);
}

TEST_F(TrayTest, VisibleWhenTheSettingIsOn) {
  settings::Settings loaded;
  loaded.tray_icon = true;
  // No hub window exists here, and build_tray must still succeed.
  ASSERT_TRUE(build_tray(app, loaded, 2));
  EXPECT_TRUE(fake.host.trays.at("main").spec.visible);
  EXPECT_EQ(tooltip(), "Tarvo \u00b7 Ctrl+Space to summon \u00b7 2 waiting");
}

TEST_F(TrayTest, TheBadgeIsRecomposedOnlyOnAChange) {
  auto& hub = make_hub();
  ASSERT_TRUE(build_tray(app, settings::Settings{}, 0));
  fake.log.clear();
  // The log was cleared after build_tray drew 0, so the one draw counted below belongs to the step
  // from 0 to 4; the repeated 4 adds none.
  refresh_tray(app, 4);
  refresh_tray(app, 4);
  EXPECT_EQ(icon_sets(), 1u);
  EXPECT_EQ(hub.icon.rgba, compose_taskbar_icon(taskbar_base_png(), 4).rgba);
  EXPECT_EQ(tooltip(), "Tarvo \u00b7 Ctrl+Space to summon \u00b7 4 waiting");
  // A new summon key alone only rewrites the tooltip.
  app.state<settings::SettingsState>().lock()->settings.hotkey = "Alt+Q";
  refresh_tray(app, 4);
  EXPECT_EQ(tooltip(), "Tarvo \u00b7 Alt+Q to summon \u00b7 4 waiting");
  EXPECT_EQ(icon_sets(), 1u);
  // Falling back to 0 is a change like any other: the plain picture is drawn again, which makes
  // two draws since the log was cleared.
  refresh_tray(app, 0);
  EXPECT_EQ(icon_sets(), 2u);
  EXPECT_EQ(hub.icon.rgba, compose_taskbar_icon(taskbar_base_png(), 0).rgba);
}

TEST_F(TrayTest, ACountChangedBeforeTheHubExistsStillReachesItsIcon) {
  // There is no window to draw on yet. If this 3 were taken as drawn, the same 3 given to
  // build_tray would look unchanged and the new hub would keep a bare icon.
  refresh_tray(app, 3);  // a start-up sweep, before the hub window
  auto& hub = make_hub();
  ASSERT_TRUE(build_tray(app, settings::Settings{}, 3));
  EXPECT_EQ(icon_sets(), 1u);
  EXPECT_EQ(hub.icon.rgba, compose_taskbar_icon(taskbar_base_png(), 3).rgba);
}

TEST_F(TrayTest, WithoutATrayOnlyTheBadgeFollows) {
  make_hub();
  // refresh_tray has to cope with a missing tray: it neither fails nor creates one, and the hub's
  // icon is still drawn.
  refresh_tray(app, 1);
  EXPECT_TRUE(fake.host.trays.empty());
  EXPECT_EQ(icon_sets(), 1u);
}

TEST_F(TrayTest, FromAnotherThreadTheTooltipIsPostedToTheMainThread) {
  ASSERT_TRUE(build_tray(app, settings::Settings{}, 0));
  fake.host.main_thread = false;
  // The join means refresh_tray has returned before the tooltip is read, so the old text proves
  // that the update is waiting in the queue rather than still running.
  std::thread([&] { refresh_tray(app, 5); }).join();
  EXPECT_EQ(tooltip(), "Tarvo \u00b7 Ctrl+Space to summon");
  // The flag goes back first, so that the posted work runs as if on the main thread.
  fake.host.main_thread = true;
  fake.host.run_posted();
  EXPECT_EQ(tooltip(), "Tarvo \u00b7 Ctrl+Space to summon \u00b7 5 waiting");
}

// The pages hear of a change first; the badge follows a moment later, once
// for changes close together, with the count of the last.
TEST_F(TrayTest, TheBadgeFollowsCoopChangesOnceTheyPause) {
  app.manage<coop::CoopState>(coop::CoopState{});
  make_hub();
  ASSERT_TRUE(build_tray(app, settings::Settings{}, 0));
  fake.log.clear();
  // Ids come from the list's size, giving 0, 1 and 2. Each state lock is a temporary that ends
  // with its statement, so none is held by this lambda when notify_coop_pages is called.
  auto add = [&] {
    coop::CoopSnip s;
    s.id = std::to_string(app.state<coop::CoopState>().lock()->data.waiting.size());
    s.outcome = coop::SnipOutcome::Gathered;
    app.state<coop::CoopState>().lock()->data.waiting.push_back(s);
    coop::notify_coop_pages(app, coop::coop_count(app), true, std::nullopt);
  };
  add();
  add();
  // Both counts reached the page, once each and without the clock moving.
  for (int n : {1, 2})
    EXPECT_EQ(
        fake.log.count(fmt::format(
            "coop: eval window.__coopNotify && window.__coopNotify({0}, true, null, {0})", n)),
        1u);
  EXPECT_EQ(icon_sets(), 0u);
  // Moving the clock only makes the delayed refresh due; its work is run by run_posted. Two adds
  // then give a single draw, with 2.
  fake.clock.advance(300);
  fake.host.run_posted();
  EXPECT_EQ(icon_sets(), 1u);
  EXPECT_EQ(fake.host.fake_window("coop")->icon.rgba,
            compose_taskbar_icon(taskbar_base_png(), 2).rgba);
  EXPECT_EQ(tooltip(), "Tarvo \u00b7 Ctrl+Space to summon \u00b7 2 waiting");
  // A change after the pause starts a new wait and gets its own draw.
  add();
  fake.clock.advance(300);
  fake.host.run_posted();
  EXPECT_EQ(icon_sets(), 2u);
}

TEST_F(TrayTest, OnlyALeftReleaseTogglesTheHub) {
  auto& hub = make_hub();
  hub.visible = true;
  ASSERT_TRUE(build_tray(app, settings::Settings{}, 0));
  // The callback build_tray installed is called directly, as the platform would on a click.
  auto click = fake.host.trays.at("main").on_click;
  fake.log.clear();
  click({TrayButton::Left, TrayButtonState::Down});
  click({TrayButton::Right, TrayButtonState::Up});
  click({TrayButton::Middle, TrayButtonState::Up});
  EXPECT_EQ(fake.log.count(kToggle), 0u);
  click({TrayButton::Left, TrayButtonState::Up});
  click({TrayButton::Left, TrayButtonState::Up});  // a double click toggles twice
  EXPECT_EQ(fake.log.count(kToggle), 2u);
}

// Ids are matched exactly, so "Quit" does nothing, and neither does an id from another menu.
// Quitting restores the cursors before it ends the program.
TEST_F(TrayTest, MenuItemsReachTheirActions) {
  make_hub();
  struct Case {
    const char* id;
    std::vector<std::string> log;
  } cases[] = {
      {"open", {"coop: eval window.__coopOpen && window.__coopOpen()"}},
      {"settings",
       {"coop: eval window.__coopOpen && window.__coopOpen()",
        "coop: eval window.__tarvoHubView && window.__tarvoHubView('settings')"}},
      {"feedback", {"open " + feedback_compose_url("1.1.0", "linux")}},
      {"quit", {"cursors restore", "quit 0"}},
      {"Quit", {}},
      {"perch_scroll", {}},
  };
  for (const auto& c : cases) {
    fake.log.clear();
    fake.host.send_menu_event(c.id);
    // The whole log is compared, so an extra action fails the case as surely as a missing one.
    EXPECT_EQ(fake.log.entries(), c.log) << c.id;
  }
}

TEST(TrayIcons, TheStoredPicturesDecode) {
  auto tray = decode_tray_icon(tray_icon_png());
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ(tray->width, 32u);
  EXPECT_EQ(tray->height, 32u);
  auto base = decode_tray_icon(taskbar_base_png());
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(base->width, 512u);
  EXPECT_EQ(base->height, 512u);
}

}  // namespace
}  // namespace tarvo::app
