#include <gtest/gtest.h>

#include <fstream>

#include "coop/hub_window.h"
#include "platform/fake/fake_host.h"
#include "support/temp_dir.h"

namespace tarvo::coop {
namespace {

const std::string kOpen = "coop: eval window.__coopOpen && window.__coopOpen()";
const std::string kClose = "coop: eval window.__coopClose && window.__coopClose()";
const std::string kTray = "coop: eval window.__coopTrayOpen && window.__coopTrayOpen()";
const std::string kSettingsView =
    "coop: eval window.__tarvoHubView && window.__tarvoHubView('settings')";

class HubTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};

  platform::fake::FakeWindow& make(const char* label) {
    platform::WindowSpec spec;
    spec.label = label;
    EXPECT_TRUE(fake.host.build_window(spec));
    fake.log.clear();
    return *fake.host.fake_window(label);
  }
};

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

TEST_F(HubTest, TheArchiveFolderIsCreatedThenOpened) {
  auto archive = dir.path() / "local" / "com.tarvo.desktop" / "Coop" / "archive";
  ASSERT_TRUE(coop_open_archive(app));
  EXPECT_TRUE(std::filesystem::is_directory(archive));
  EXPECT_EQ(fake.log.entries(), std::vector<std::string>{"open " + archive.string()});
  fake.host.open_error = "no file browser";
  Status s = coop_open_archive(app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no file browser");
}

TEST_F(HubTest, AFolderThatCannotBeMadeIsTheAnswer) {
  std::ofstream(dir.path() / "local") << "a file where the data folder should be";
  Status s = coop_open_archive(app);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
  for (const auto& e : fake.log.entries()) EXPECT_NE(e.rfind("open ", 0), 0u) << e;
}

}  // namespace
}  // namespace tarvo::coop
