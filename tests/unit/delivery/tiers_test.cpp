/*
 * Checks how an executable name becomes a delivery tier, a terminal or browser flag and a display
 * name, how a window title is cleaned, and how a window is picked for a program. The plain tests
 * mostly call free functions with the name, the executable suffix and a settings word passed in by
 * hand. The fixture tests reach the same rules through an App with fake windows and real settings
 * state, so they also cover lower-casing and lookups that find nothing. One order of precedence
 * runs through the tier tests: a valid settings word, then the built-in table, then the terminal
 * check, then Ask.
 */
#include "delivery/tiers.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fake/fake_app_catalog.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_window_queries.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::delivery {
namespace {

using platform::WindowId;

// Members are built in the order they are declared and destroyed in reverse, and the later ones
// use the earlier: the fake platform takes the folder's path, the window fake takes the platform's
// log, and app takes a platform that points at the window fake. Moving app up would hand it
// objects that are not yet constructed.
class TiersTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakeWindowQueries windows{fake.log};
  // The lambda runs at once and swaps the platform's window queries for windows, so a window that
  // a test adds there is one that app sees.
  app::App app{[this] {
    platform::Platform p = fake.platform();
    p.windows = &windows;
    return p;
  }()};

  // set_destination() and the tier lookups need the settings state, so it is registered before
  // each test body runs.
  void SetUp() override { settings::register_settings_state(app, settings::default_settings()); }
  // Neither the key nor the word is checked or lowered, which lets a test store entries that the
  // lookup must pass over.
  void set_destination(const std::string& name, const std::string& word) {
    app.state<settings::SettingsState>().lock()->settings.destinations[name] = word;
  }
};

// A word that is not a tier falls through as if it were absent, so the result depends on the table
// beneath it: "sometimes" leaves slack.exe at Always, its own row, but notepad.exe at Ask, which
// is what a name without a row gets.
TEST(TierTable, SettingsWordsOverrideBuiltInsBothWays) {
  struct Case {
    const char* name;  // already lowered
    // nullopt is a program with no settings entry. It differs from a word that is not a tier,
    // though both end at the table.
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
      // The Linux terminals start at smart, and a user's word still wins.
      {"xterm.exe", std::nullopt, DestinationTier::Smart},
      {"gnome-terminal-server.exe", std::nullopt, DestinationTier::Smart},
      {"wezterm-gui.exe", std::nullopt, DestinationTier::Smart},
      {"xterm.exe", "ask", DestinationTier::Ask},
      {"konsole.exe", "never", DestinationTier::Never},
      {"lxterminal.exe", std::nullopt, DestinationTier::Smart},
      {"urxvt.exe", std::nullopt, DestinationTier::Smart},
      // File managers are never, as explorer is.
      {"nautilus.exe", std::nullopt, DestinationTier::Never},
      {"pcmanfm-qt.exe", std::nullopt, DestinationTier::Never},
      {"caja.exe", std::nullopt, DestinationTier::Never},
      {"thunar.exe", "ask", DestinationTier::Ask},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tier_for(c.configured, c.name, ".exe"), c.want)
        << c.name << " " << (c.configured ? *c.configured : "-");
  // On Linux the table is keyed by the bare stem.
  EXPECT_EQ(tier_for(std::nullopt, "code", ""), DestinationTier::Smart);
  // With an empty suffix the table's key is "code", and the name is compared whole, so "code.exe"
  // finds no row and gets the default.
  EXPECT_EQ(tier_for(std::nullopt, "code.exe", ""), DestinationTier::Ask);
  // Programs of a system with suffixed executables match nothing here.
  EXPECT_EQ(tier_for(std::nullopt, "explorer", ""), DestinationTier::Ask);
  // The suffix decides which rows exist as well as how they are spelt: explorer has a row under
  // ".exe" and none under "".
  EXPECT_EQ(tier_for(std::nullopt, "explorer.exe", ".exe"), DestinationTier::Never);
  // The rows are scanned because tier_for() cannot show this: a name missing from the table and a
  // row set to Ask give the same answer.
  for (const auto& [name, tier] : built_in_tiers(""))
    for (const char* windows_only : {"winword", "outlook", "devenv", "explorer"})
      EXPECT_NE(name, windows_only);
  EXPECT_EQ(tier_for(std::nullopt, "kitty", ""), DestinationTier::Smart);
  EXPECT_EQ(tier_for(std::nullopt, "xfce4-terminal", ""), DestinationTier::Smart);
  EXPECT_EQ(tier_for(std::nullopt, "dolphin", ""), DestinationTier::Never);
  // A terminal the table does not name starts at smart too; a word still wins.
  EXPECT_EQ(tier_for(std::nullopt, "myterm", "", true), DestinationTier::Smart);
  // The last argument marks the program as a terminal. It is weighed after the word, so "always"
  // is not pulled down to Smart.
  EXPECT_EQ(tier_for("always", "myterm", "", true), DestinationTier::Always);
  EXPECT_EQ(tier_for(std::nullopt, "code", "", true), DestinationTier::Smart);
}

// terminal_name() ignores case and drops the suffix only at the end, if it is there: "pwsh.EXE"
// and "cmd" both match under ".exe", while "cmd.exe.bak" ends in something else and is compared
// whole. What is left must equal a list entry, not merely contain one.
TEST(TierTable, TerminalsByNameOneListForEverything) {
  struct Case {
    const char* name;
    const char* suffix;
    bool terminal;
  } cases[] = {
      {"WindowsTerminal.exe", ".exe", true},
      {"wt.exe", ".exe", true},
      {"pwsh.EXE", ".exe", true},
      {"cmd", ".exe", true},
      {"conhost.exe", ".exe", true},
      {"wezterm-gui.exe", ".exe", true},
      {"xterm.exe", ".exe", true},
      {"konsole", "", true},
      {"gnome-terminal-server", "", true},
      {"alacritty", "", true},
      {"tilix", "", true},
      {"kitty.exe", ".exe", true},
      {"lxterminal", "", true},
      {"mate-terminal", "", true},
      {"qterminal", "", true},
      {"terminator", "", true},
      {"urxvt", "", true},
      {"st", "", true},
      {"foot", "", true},
      {"sakura", "", true},
      {"terminology", "", true},
      {"guake", "", true},
      {"tilda", "", true},
      {"wezterm-gui", "", true},
      {"cmd.exe.bak", ".exe", false},
      {"kitty.exe", "", false},  // no suffix to drop
      {"slack.exe", ".exe", false},
      {"", "", false},
      // Only the list decides by name: a word inside a name says nothing.
      {"my-terminal-app", "", false},
      {"uxterm-notes", "", false},
      {"wezterm", "", false},  // its windows belong to wezterm-gui
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminal_name(c.name, c.suffix), c.terminal) << c.name << " '" << c.suffix << "'";
  // Every Linux terminal of the tier table is a terminal by name, and smart.
  size_t smart_terminals = 0;
  // Asks the terminal list about each name of the tier table, so the two cannot drift apart: a
  // terminal row with another tier fails with its name in the message.
  for (const auto& [name, tier] : built_in_tiers(""))
    if (terminal_name(name, "")) {
      ++smart_terminals;
      EXPECT_EQ(tier, DestinationTier::Smart) << name;
    }
  // Without a count the loop would pass even if terminal_name() matched no row. The exact figure
  // also means that adding or dropping a Linux terminal row in the tier table calls for a new
  // number here.
  EXPECT_EQ(smart_terminals, 21u);
}

TEST(TierTable, BrowsersIgnoreCaseAndTheSuffixOnly) {
  // The suffix is optional: "chrome" matches under ".exe" just as "chrome.exe" does.
  for (const char* yes : {"chrome.exe", "CHROME.EXE", "chrome", "arc.exe", "Opera_GX.exe", "brave"})
    EXPECT_TRUE(browser_name(yes, ".exe")) << yes;
  // A bare ".exe" or "-esr" names no browser, and "slack-esr" without its ending is still "slack",
  // so the ending alone does not make one.
  for (const char* no : {"chrome.exe.bak", "googlechrome.exe", "", ".exe", "-esr", "slack-esr"})
    EXPECT_FALSE(browser_name(no, ".exe")) << no;
  // Extended-support builds are the same browser.
  EXPECT_TRUE(browser_name("firefox-esr", ""));
  // The two endings stack: without ".exe" the name is "Firefox-ESR", and without "-ESR" it is a
  // listed browser in another case.
  EXPECT_TRUE(browser_name("Firefox-ESR.exe", ".exe"));
  EXPECT_TRUE(browser_name("chromium", ""));
  EXPECT_FALSE(browser_name("chromium.exe", ""));
}

// display_name() drops the suffix in any case and changes the first character only, so
// "WINWORD.EXE" stays "WINWORD" and does not become "Winword". A name that is nothing but the
// suffix is kept whole, since dropping it would leave an empty label. The program's own executable
// is the exception: "TARVO.EXE" gives the fixed "Tarvo", where the general rule would give
// "TARVO".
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

// Trimming comes before the test for emptiness, so a title of spaces and an empty one look alike
// to a caller: both are nullopt.
TEST(Titles, TrimmedAndBoundedLikeTheSystemBuffer) {
  EXPECT_EQ(clean_title("  Inbox — Mail \t\n"), "Inbox — Mail");
  EXPECT_EQ(clean_title("   "), std::nullopt);
  EXPECT_EQ(clean_title(""), std::nullopt);
  EXPECT_EQ(clean_title(std::string(600, 'a'))->size(), 511u);
  // A character outside the BMP takes two units, so it does not fit at 510.
  std::string astral(510, 'a');
  // The limit counts UTF-16 units while the text is UTF-8: these four bytes are one character and
  // two units. 510 + 2 = 512 passes the limit of 511, so the character goes whole and no half of a
  // pair is left behind.
  astral.append("\xF0\x9F\x90\xA6", 4);
  EXPECT_EQ(*clean_title(astral), std::string(510, 'a'));
  // 0xFF cannot occur in UTF-8. It becomes U+FFFD, which is three bytes, and the text on both
  // sides is kept, so one bad byte does not cost the title.
  EXPECT_EQ(*clean_title("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

// destination_tier() lowers the name before it reads the settings or the table. "EXPLORER.exe"
// therefore finds the stored "explorer.exe" and gets Always over the table's Never.
TEST_F(TiersTest, TierLooksUpTheLoweredNameInSettingsThenTheTable) {
  set_destination("slack.exe", "ask");
  set_destination("explorer.exe", "always");
  set_destination("notepad.exe", "sometimes");
  set_destination("Code.exe", "never");  // stored keys are lower case: never matches
  struct Case {
    const char* name;
    DestinationTier want;
  } cases[] = {{"Slack.EXE", DestinationTier::Ask},      {"EXPLORER.exe", DestinationTier::Always},
               {"notepad.exe", DestinationTier::Ask},    {"Code.exe", DestinationTier::Smart},
               {"DISCORD.EXE", DestinationTier::Always}, {"chrome.exe.bak", DestinationTier::Ask}};
  for (const Case& c : cases) EXPECT_EQ(destination_tier(app, c.name), c.want) << c.name;
}

TEST_F(TiersTest, TheDesktopsEntriesNameTerminalsTheTableDoesNot) {
  platform::fake::FakeAppCatalog catalog;
  // Stored in mixed case and asked for in other spellings below, so the catalogue match must
  // ignore case.
  catalog.add_terminal("Cool-Retro-Term.exe");
  // The catalogue is local to the test, while app belongs to the fixture and lives longer, so the
  // pointer is set to null again before the test ends.
  app.platform().apps = &catalog;
  set_destination("slack.exe", "ask");
  EXPECT_EQ(destination_tier(app, "cool-retro-term.EXE"), DestinationTier::Smart);
  EXPECT_TRUE(is_terminal_app(app, "COOL-RETRO-TERM.exe"));
  EXPECT_FALSE(is_terminal_app(app, "notepad.exe"));
  EXPECT_EQ(destination_tier(app, "notepad.exe"), DestinationTier::Ask);
  // Taken after lookups that may have asked the catalogue, so the later check compares with this
  // count and not with zero.
  const int asked = catalog.lookups();
  // A settings word or a table row decides without asking the desktop.
  set_destination("cool-retro-term.exe", "always");
  EXPECT_EQ(destination_tier(app, "cool-retro-term.exe"), DestinationTier::Always);
  EXPECT_EQ(destination_tier(app, "slack.exe"), DestinationTier::Ask);
  EXPECT_EQ(destination_tier(app, "code.exe"), DestinationTier::Smart);
  // Equal only if none of the three calls above reached the catalogue: two were settled by a
  // settings word and one by the table.
  EXPECT_EQ(catalog.lookups(), asked);
  // Without a catalogue the stored word still sets the tier, but it says nothing about being a
  // terminal, so is_terminal_app() is left with the name list alone.
  app.platform().apps = nullptr;
  EXPECT_EQ(destination_tier(app, "cool-retro-term.exe"), DestinationTier::Always);
  EXPECT_FALSE(is_terminal_app(app, "cool-retro-term.exe"));
}

TEST_F(TiersTest, WindowLookupsAnswerNoneInsteadOfFailing) {
  windows.add_window({1, 100, "C:\\Program Files\\Slack\\Slack.EXE", "  general | Slack ", {}});
  windows.add_window({2, 0, "", "no process", {}});
  windows.add_window({3, 300, "", "   ", {}});
  windows.add_window({4, 400, "/usr/bin/code", "", {}});
  // The last part of the path is returned with its case kept, and both separators count:
  // backslashes in window 1, slashes in window 4.
  EXPECT_EQ(window_exe_name(app, 1), "Slack.EXE");
  EXPECT_EQ(window_exe_name(app, 4), "code");
  EXPECT_EQ(window_exe_name(app, 0), std::nullopt);  // null window
  EXPECT_EQ(window_exe_name(app, 2), std::nullopt);  // no process id
  EXPECT_EQ(window_exe_name(app, 3), std::nullopt);  // process cannot be queried
  EXPECT_EQ(window_exe_name(app, 9), std::nullopt);  // gone
  EXPECT_EQ(window_title(app, 1), "general | Slack");
  EXPECT_EQ(window_title(app, 3), std::nullopt);
  EXPECT_EQ(window_title(app, 9), std::nullopt);
  EXPECT_EQ(app_display_name(app, "Slack.EXE"), "Slack");
  EXPECT_TRUE(is_browser(app, "Chrome.exe"));
  // This program's own executable, in any case, is "Tarvo".
  windows.set_own_pid(77);
  // The own name comes from the running process and not from a constant: process 77 has the path
  // of window 5, whose last part is Perch.exe.
  windows.add_window({5, 77, "/opt/Tarvo/Perch.exe", "perch", {}});
  EXPECT_EQ(app_display_name(app, "PERCH.EXE"), "Tarvo");
}

TEST(AppDisplayName, TheDesktopEntrysNameWhereThereIsOne) {
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakeWindowQueries windows{fake.log};
  platform::fake::FakeAppCatalog catalog;
  catalog.add_name("soffice.bin", "LibreOffice Writer");
  // An entry for this program's own executable, to show that the fixed "Tarvo" beats the
  // catalogue.
  catalog.add_name("perch.exe", "Some Launcher");
  // app is declared after the fakes so that it is destroyed before the objects its platform points
  // to.
  app::App app{[&] {
    platform::Platform p = fake.platform();
    p.windows = &windows;
    p.apps = &catalog;
    return p;
  }()};
  windows.set_own_pid(77);
  windows.add_window({5, 77, "/opt/Tarvo/Perch.exe", "perch", {}});
  EXPECT_EQ(app_display_name(app, "SOFFICE.BIN"), "LibreOffice Writer");
  EXPECT_EQ(app_display_name(app, "mousepad.exe"), "Mousepad");
  EXPECT_EQ(app_display_name(app, "Perch.exe"), "Tarvo");
  // The executable stays the key of the rules.
  settings::register_settings_state(app, settings::default_settings());
  // soffice.bin has neither a word nor a row, so it gets Ask; the catalogue's name is for display
  // and takes no part in the lookup.
  EXPECT_EQ(destination_tier(app, "soffice.bin"), DestinationTier::Ask);
}

// match_app_window() is the step of a window walk: it answers true to go on and false to stop, and
// leaves the match in search.found.
TEST_F(TiersTest, AppWindowSearchTakesTheFirstVisibleTitledMatch) {
  // The right program with a title, so only its visibility rules it out. Window 2 fails on the
  // title alone and window 3 on the program alone.
  platform::fake::FakeWindowInfo hidden{1, 10, "/x/Slack.exe", "Slack", {}};
  hidden.visible = false;
  windows.add_window(hidden);
  windows.add_window({2, 10, "/x/Slack.exe", "", {}});         // no title
  windows.add_window({3, 20, "/x/notepad.exe", "notes", {}});  // another app
  windows.add_window({4, 10, "/x/Slack.exe", "general", {}});
  AppWindowSearch search{"slack.EXE", std::nullopt};
  std::vector<platform::WindowId> seen;
  for (platform::WindowId w : {1, 2, 3, 4, 5}) {
    seen.push_back(w);
    if (!match_app_window(app, w, search)) break;
  }
  EXPECT_EQ(search.found, platform::WindowId(4));
  // If a match did not stop the walk, window 5 would be the last one seen.
  EXPECT_EQ(seen.back(), platform::WindowId(4));
}

}  // namespace
}  // namespace tarvo::delivery
