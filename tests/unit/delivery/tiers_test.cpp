#include "delivery/tiers.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fake/fake_host.h"
#include "support/temp_dir.h"

namespace tarvo::delivery {
namespace {

using platform::WindowId;

// Windows and processes by table; what is missing cannot be read.
class TableWindows : public platform::WindowQueries {
 public:
  std::map<WindowId, uint32_t> pids;
  std::map<uint32_t, std::string> exes;
  std::map<WindowId, std::string> titles;
  std::string suffix = ".exe";

  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  Result<uint32_t> window_pid(WindowId w) override {
    auto it = pids.find(w);
    if (it == pids.end()) return err("no such window");
    return it->second;
  }
  Result<std::string> process_exe_path(uint32_t pid) override {
    auto it = exes.find(pid);
    if (it == exes.end()) return err("access denied");
    return it->second;
  }
  uint32_t own_pid() override { return 7; }
  Result<std::string> window_title(WindowId w) override {
    auto it = titles.find(w);
    if (it == titles.end()) return err("no such window");
    return it->second;
  }
  Result<platform::Rect> window_frame_rect(WindowId) override { return err("unused"); }
  bool window_exists(WindowId w) override { return pids.count(w) != 0; }
  std::optional<WindowId> toplevel_at(platform::Point) override { return std::nullopt; }
  Status set_foreground(WindowId) override { return Status(); }
  std::string executable_suffix() override { return suffix; }
};

class TiersTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  TableWindows windows;
  app::App app{[this] {
    platform::Platform p = fake.platform();
    p.windows = &windows;
    return p;
  }()};
};

TEST(TierTable, SettingsWordsOverrideBuiltInsBothWays) {
  struct Case {
    const char* name;  // already lowered
    std::optional<std::string_view> configured;
    DestinationTier want;
  } cases[] = {
      {"slack.exe", std::nullopt, DestinationTier::Always},
      {"claude.exe", std::nullopt, DestinationTier::Always},
      {"code.exe", std::nullopt, DestinationTier::Smart},
      {"code", std::nullopt, DestinationTier::Ask},  // no extension: not the built-in
      {"explorer.exe", std::nullopt, DestinationTier::Never},
      {"notepad.exe", std::nullopt, DestinationTier::Ask},
      {"slack.exe", "ask", DestinationTier::Ask},
      {"explorer.exe", "always", DestinationTier::Always},
      {"notepad.exe", "smart", DestinationTier::Smart},
      {"notepad.exe", "sometimes", DestinationTier::Ask},  // not a tier word: ignored
      {"slack.exe", "sometimes", DestinationTier::Always},
      {"slack.exe", "Always", DestinationTier::Always},  // words are exact
      {"explorer.exe", "Always", DestinationTier::Never},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tier_for(c.configured, c.name, ".exe"), c.want)
        << c.name << " " << (c.configured ? *c.configured : "-");
  // On Linux the table is keyed by the bare stem.
  EXPECT_EQ(tier_for(std::nullopt, "code", ""), DestinationTier::Smart);
  EXPECT_EQ(tier_for(std::nullopt, "code.exe", ""), DestinationTier::Ask);
}

TEST(TierTable, BrowsersIgnoreCaseAndTheSuffixOnly) {
  for (const char* yes : {"chrome.exe", "CHROME.EXE", "chrome", "arc.exe", "Opera_GX.exe", "brave"})
    EXPECT_TRUE(browser_name(yes, ".exe")) << yes;
  for (const char* no : {"chrome.exe.bak", "googlechrome.exe", "", ".exe", "firefox-esr"})
    EXPECT_FALSE(browser_name(no, ".exe")) << no;
  EXPECT_TRUE(browser_name("chromium", ""));
  EXPECT_FALSE(browser_name("chromium.exe", ""));
}

TEST(DisplayNames, StemWithItsFirstLetterUpperCased) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"slack.exe", "Slack"},
      {"msedge.exe", "Msedge"},
      {"WINWORD.EXE", "WINWORD"},
      {"Code.exe", "Code"},
      {"", ""},
      {".exe", ".exe"},
      {".EXE", ".EXE"},
      {"TARVO.EXE", "Tarvo"},
      {"tarvo.exe", "Tarvo"},
      {"ßtudio.exe", "SStudio"},  // full upper-casing can give two characters
      {"éclair", "Éclair"},
      {"notes.exe.bak", "Notes.exe.bak"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(display_name(c.name, "tarvo.exe", ".exe"), c.want) << c.name;
  EXPECT_EQ(display_name("slack", "tarvo", ""), "Slack");
  EXPECT_EQ(display_name("slack.exe", "tarvo", ""), "Slack.exe");
}

TEST(Titles, TrimmedAndBoundedLikeTheSystemBuffer) {
  EXPECT_EQ(clean_title("  Inbox — Mail \t\n"), "Inbox — Mail");
  EXPECT_EQ(clean_title("   "), std::nullopt);
  EXPECT_EQ(clean_title(""), std::nullopt);
  EXPECT_EQ(clean_title(std::string(600, 'a'))->size(), 511u);
  // A character outside the BMP takes two units, so it does not fit at 510.
  std::string astral = std::string(510, 'a') + "\xF0\x9F\x90\xA6";
  EXPECT_EQ(*clean_title(astral), std::string(510, 'a'));
  EXPECT_EQ(*clean_title("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST_F(TiersTest, WindowLookupsAnswerNoneInsteadOfFailing) {
  windows.pids = {{1, 100}, {2, 0}, {3, 300}, {4, 400}};
  windows.exes = {{100, "C:\\Program Files\\Slack\\Slack.EXE"},
                  {400, "/usr/bin/code"},
                  {7, "/opt/tarvo/tarvo.exe"}};
  windows.titles = {{1, "  general | Slack "}, {3, "   "}};
  EXPECT_EQ(window_exe_name(app, 1), "Slack.EXE");
  EXPECT_EQ(window_exe_name(app, 4), "code");
  EXPECT_EQ(window_exe_name(app, 0), std::nullopt);  // null window
  EXPECT_EQ(window_exe_name(app, 2), std::nullopt);  // process id 0
  EXPECT_EQ(window_exe_name(app, 3), std::nullopt);  // process cannot be queried
  EXPECT_EQ(window_exe_name(app, 9), std::nullopt);  // gone
  EXPECT_EQ(window_title(app, 1), "general | Slack");
  EXPECT_EQ(window_title(app, 3), std::nullopt);
  EXPECT_EQ(window_title(app, 9), std::nullopt);
  EXPECT_EQ(app_display_name(app, "Slack.EXE"), "Slack");
  EXPECT_EQ(app_display_name(app, "TARVO.exe"), "Tarvo");
  EXPECT_TRUE(is_browser(app, "Chrome.exe"));
  windows.suffix = "";
  EXPECT_EQ(app_display_name(app, "code"), "Code");
}

}  // namespace
}  // namespace tarvo::delivery
