/*
 * Checks the table that maps an application name to a delivery tier, from name clean-up to the
 * commands that edit it. Entries go in through set_destination, or straight into the settings
 * where a test needs a value the setter refuses. They are read back through list_destinations,
 * which merges them with the built-in seed rows. Each test that touches state builds its own
 * world, so no entry carries over.
 */
#include "delivery/destinations.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "delivery/tiers.h"
#include "delivery_world.h"

namespace tarvo::delivery {
namespace {

using namespace testing;

// Keeps the row order, so one comparison checks both the names and the sorting.
std::vector<std::string> apps(const std::vector<DestinationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.app);
  return out;
}

// Plain byte order, which decides the close pairs: pcmanfm-qt.exe precedes pcmanfm.exe because '-'
// sorts before '.', and urxvt.exe precedes urxvtd.exe because '.' sorts before 'd'. A new seed
// must go in at its sorted place.
const std::vector<std::string> kSeedOrder = {
    "alacritty.exe",      "caja.exe",        "claude.exe",      "code.exe",
    "cursor.exe",         "devenv.exe",      "discord.exe",     "dolphin.exe",
    "explorer.exe",       "foot.exe",        "gnome-terminal-server.exe",
    "guake.exe",          "kitty.exe",       "konsole.exe",     "lxterminal.exe",
    "mate-terminal.exe",  "nautilus.exe",    "nemo.exe",        "outlook.exe",
    "pcmanfm-qt.exe",     "pcmanfm.exe",     "qterminal.exe",   "rxvt.exe",
    "sakura.exe",         "slack.exe",       "st.exe",          "terminator.exe",
    "terminology.exe",    "thunar.exe",      "tilda.exe",       "tilix.exe",
    "urxvt.exe",          "urxvtd.exe",      "wezterm-gui.exe", "winword.exe",
    "xfce4-terminal.exe", "xterm.exe"};

// With a suffix given, a bare name gains it but my.app keeps its own ending, and a blank name
// stays empty instead of becoming ".exe". With an empty suffix a trailing .exe is cut off, so
// my.app.exe becomes my.app.
TEST(Destinations, NamesAreTrimmedLoweredAndGivenTheSuffix) {
  struct Case {
    const char* in;
    const char* suffix;
    const char* want;
  } cases[] = {
      {"  Slack ", ".exe", "slack.exe"}, {"notepad", ".exe", "notepad.exe"},
      {"my.app", ".exe", "my.app"},      {"\u00a0Code.EXE\t", ".exe", "code.exe"},
      {"XTerm", "", "xterm"},            {" \u3000 ", ".exe", ""},
      {"Obsidian.EXE", "", "obsidian"},  {".exe", "", ".exe"},  // nothing left to keep
      {"my.app.exe", "", "my.app"},
      {"\u00c9DIT", ".exe", "\u00c9dit.exe"},  // only A to Z are lowered
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalise_app_name(c.in, c.suffix), c.want) << c.in;
}

TEST(Destinations, SeedRowsSortedAndHiddenBySettingsEntries) {
  DeliveryWorld w;
  std::vector<DestinationRow> rows = list_destinations(w.app);
  EXPECT_EQ(apps(rows), kSeedOrder);
  for (const auto& r : rows) EXPECT_TRUE(r.seed) << r.app;

  ASSERT_TRUE(set_destination(w.app, " Slack  ", "never"));
  ASSERT_TRUE(set_destination(w.app, "code.exe", "smart"));  // same word as its seed
  // Written past set_destination, which would refuse this tier word.
  w.change([](settings::Settings& s) { s.destinations["aaa.exe"] = "sometimes"; });
  rows = list_destinations(w.app);
  // Slack and code each replace their seed row and only aaa.exe is new, so 37 seeds give 38 rows.
  EXPECT_EQ(rows.size(), kSeedOrder.size() + 1);
  EXPECT_EQ(rows.front(), (DestinationRow{"aaa.exe", "sometimes", false}));  // shown as stored
  auto find = [&](const std::string& app) {
    for (const auto& r : rows)
      if (r.app == app) return r;
    // An unknown name yields an empty row, so the comparison fails with a readable message.
    return DestinationRow{};
  };
  EXPECT_EQ(find("slack.exe"), (DestinationRow{"slack.exe", "never", false}));
  EXPECT_EQ(find("code.exe"), (DestinationRow{"code.exe", "smart", false}));
  EXPECT_EQ(find("xterm.exe"), (DestinationRow{"xterm.exe", "smart", true}));
  EXPECT_EQ(w.settings().destinations.at("slack.exe"), "never");

  EXPECT_EQ(destination_rows_json({{"a.exe", "ask", true}}),
            R"([{"app":"a.exe","tier":"ask","seed":true}])");
}

// Tier words are case-sensitive, so "Always" is refused although "always" is valid.
TEST(Destinations, BadInputIsRefusedBeforeAnythingIsStored) {
  DeliveryWorld w;
  Status s = set_destination(w.app, "slack", "Always");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "unknown tier: Always");
  s = set_destination(w.app, "   ", "sometimes");  // the tier is tested first
  EXPECT_EQ(s.error(), "unknown tier: sometimes");
  s = set_destination(w.app, " \t ", "ask");
  EXPECT_EQ(s.error(), "no app name given");
  EXPECT_TRUE(w.settings().destinations.empty());
}

TEST(Destinations, RemoveTakesTheStoredNameOnlyAndWritesOnlyOnAChange) {
  DeliveryWorld w;
  ASSERT_TRUE(set_destination(w.app, "slack", "never"));
  auto file = w.data_root() / "settings.json";
  // With the file deleted first, its presence later shows whether a removal wrote the settings.
  std::filesystem::remove(file);
  remove_destination(w.app, "slack");  // no suffix added here
  EXPECT_EQ(w.settings().destinations.count("slack.exe"), 1u);
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing removed, nothing written
  // Trimming and lowering still apply to a removal, so this matches slack.exe where the bare
  // "slack" above did not.
  remove_destination(w.app, " SLACK.exe ");
  EXPECT_TRUE(w.settings().destinations.empty());
  EXPECT_TRUE(std::filesystem::exists(file));
  auto rows = list_destinations(w.app);
  EXPECT_EQ(apps(rows), kSeedOrder);  // the seed row is back
}

TEST(Destinations, CommandsThroughTheDispatch) {
  DeliveryWorld w;
  const app::CommandTable& t = app::command_table();
  for (const char* name : {"set_destination", "remove_destination", "list_destinations"})
    EXPECT_NE(t.find(name), nullptr) << name;
  const app::CommandRow* set = t.find("set_destination");
  // The raw arguments are decoded against the command's row before its body runs, the same two
  // steps for any caller that starts from JSON.
  auto args = app::decode_args(*set, {{"exe", "Notes"}, {"tier", "always"}});
  ASSERT_TRUE(args);
  auto answer = set->body(w.app, *args);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  // "Notes" was stored as notes.exe, and the stored word "always" decides its tier.
  EXPECT_EQ(tier_for(w.settings().destinations.at("notes.exe"), "notes.exe", ".exe"),
            DestinationTier::Always);
}

}  // namespace
}  // namespace tarvo::delivery
