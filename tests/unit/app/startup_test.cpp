#include "app/startup.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/entry.h"
#include "app/events.h"
#include "app/tray.h"
#include "platform/fake/fake_host.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

using platform::WindowEventKind;

const std::string kOpen = "coop: eval window.__coopOpen && window.__coopOpen()";
const std::string kToggle = "coop: eval window.__coopTrayOpen && window.__coopTrayOpen()";

// A program past build_app with a hub window whose page has not loaded.
struct Rig {
  testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};

  Rig() {
    build_app(app);
    platform::WindowSpec window;
    window.label = "coop";
    EXPECT_TRUE(fake.host.build_window(window));
    fake.log.clear();
  }
  void loaded(const char* label) { handle_window_event(app, {label, WindowEventKind::PageLoaded}); }
};

class StartupTest : public ::testing::Test, public Rig {};

TEST_F(StartupTest, AnOpenAskedForBeforeTheHubsPageLoadedComesOnceItHas) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> ask;
    std::string once_loaded = kOpen;  // what the same ask does on a loaded hub
  } cases[] = {
      {"a later launch", [](Rig& t) { t.fake.host.second_launch({"tarvo"}, "/"); }},
      {"the perch menu", [](Rig& t) { handle_perch_menu_event(t.app, "perch_open"); }},
      {"the tray menu", [](Rig& t) { t.fake.host.send_menu_event("open"); }},
      {"a click on the tray icon",
       [](Rig& t) {
         handle_tray_icon_event(t.app, {platform::TrayButton::Left, platform::TrayButtonState::Up});
       },
       kToggle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.ask(t);
    c.ask(t);  // asked twice, opened once
    t.loaded("perch");
    t.loaded("overlay");
    EXPECT_EQ(t.fake.log.count(kOpen), 0u);
    t.loaded("coop");
    EXPECT_EQ(t.fake.log.count(kOpen), 1u);
    // A reload of the page has nothing more to open; a later ask goes to
    // the page at once.
    t.loaded("coop");
    EXPECT_EQ(t.fake.log.count(kOpen), 1u);
    t.fake.log.clear();
    c.ask(t);
    EXPECT_EQ(t.fake.log.entries(), std::vector<std::string>{c.once_loaded});
  }
}

TEST_F(StartupTest, ALoadedHubWithNothingAskedStaysAsItIs) {
  loaded("coop");
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvo::app
