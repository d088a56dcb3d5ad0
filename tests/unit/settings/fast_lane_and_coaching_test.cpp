/*
 * Checks the fast-lane modifier text, the copying of saved triggers into the shared mouse-hook
 * state, and the coaching question that follows clean deliveries. The table tests hand text
 * straight to the parser and the display functions. The fixture tests put a Settings value in
 * place, call the function with the app, and compare the live settings, the record on disk and the
 * fake host's log. Coaching runs on a fake clock, so the question appears only after wait() has
 * both advanced the time and run the posted work.
 */
#include <gtest/gtest.h>

#include "settings/accelerator.h"
#include "settings/coaching.h"
#include "settings/fast_lane.h"
#include "settings_fixture.h"
#include "support/case_name.h"

namespace tarvo::settings {
namespace {

struct ModifierCase {
  const char* text;
  // Each word sets one bit, so order and repeats do not matter: ctrl is 1 and alt is 2, "alt+ctrl"
  // gives 3 and "alt+alt" stays 2.
  int mask;  // -1 when refused
  const char* shown;
};

class FastModifierTest : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(FastModifierTest, ParsesAndShows) {
  const ModifierCase& c = GetParam();
  std::optional<uint8_t> m = parse_fast_modifier(c.text);
  // The mask is widened to int so that -1 can stand for a refusal without meeting a real mask,
  // which is at most 15 here.
  EXPECT_EQ(m ? int(*m) : -1, c.mask);
  // Display does not depend on parsing. Each known word is capitalised and the rest stays as
  // typed, so the refused "alt+meta" still shows as "Alt+meta".
  EXPECT_EQ(display_fast_modifier(c.text), c.shown);
}

void PrintTo(const ModifierCase& c, std::ostream* os) {
  *os << '"' << c.text << '"' << (c.mask < 0 ? " refused" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FastModifierTest,
    ::testing::Values(ModifierCase{"alt", 2, "Alt"}, ModifierCase{"ctrl+alt", 3, "Ctrl+Alt"},
                      ModifierCase{"alt+ctrl", 3, "Alt+Ctrl"},
                      ModifierCase{"alt+alt", 2, "Alt+Alt"},
                      ModifierCase{"shift+win", 12, "Shift+Win"},
                      ModifierCase{"win+shift+alt+ctrl", 15, "Win+Shift+Alt+Ctrl"},
                      ModifierCase{"ctrl", 1, "Ctrl"}, ModifierCase{"", -1, ""},
                      ModifierCase{"+alt", -1, "+Alt"}, ModifierCase{"alt+", -1, "Alt+"},
                      ModifierCase{"alt++shift", -1, "Alt++Shift"}, ModifierCase{"Alt", -1, "Alt"},
                      ModifierCase{"alt ", -1, "alt "}, ModifierCase{"alt+meta", -1, "Alt+meta"}),
    tarvo::testing::ByPrintedCase());

TEST(DisplayAccelerator, ShowsCommandOrControlAsCtrl) {
  EXPECT_EQ(display_accelerator("CommandOrControl+Alt+W"), "Ctrl+Alt+W");
  EXPECT_EQ(display_accelerator("Alt+V"), "Alt+V");
  // The replacement works on the text, not on whole keys: the second CommandOrControl is shortened
  // although an X follows it directly.
  EXPECT_EQ(display_accelerator("CommandOrControl+CommandOrControlX"), "Ctrl+CtrlX");
}

class StartupCopiesTest : public ::testing::Test, public testing::SettingsFixture {};

TEST_F(StartupCopiesTest, CopiesTheLoadedTriggers) {
  Settings loaded = default_settings();
  loaded.mb4_enabled = false;
  loaded.mouse_button = "X2";     // not a button word: the first extra button
  loaded.fast_modifier = "ctrl";  // Ctrl alone is only refused by the setter
  loaded.fast_modifier_enabled = false;
  // Starts away from 0, so the 0 expected below proves that the copy wrote the field.
  mouse_hook_shared().trigger_button = 2;
  ::testing::internal::CaptureStderr();
  write_startup_hook_copies(app, loaded);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(mouse_hook_shared().hook_mb4_enabled);
  EXPECT_EQ(mouse_hook_shared().trigger_button, 0);
  EXPECT_EQ(mouse_hook_shared().fast_modifier_mask, 1);
  EXPECT_FALSE(mouse_hook_shared().hook_fast_modifier_enabled);
  EXPECT_EQ(hook.changes, 1);
  EXPECT_FALSE(file_text());  // nothing to fall back from: nothing written
}

TEST_F(StartupCopiesTest, UnreadableFastModifierFallsBackToAlt) {
  Settings loaded = default_settings();
  // Modifier words are case-sensitive, so the capital C alone makes this text unreadable.
  loaded.fast_modifier = "Ctrl";
  // The fallback also corrects the live settings and the file, so the bad text has to be live
  // before the call.
  set_live(loaded);
  ::testing::internal::CaptureStderr();
  write_startup_hook_copies(app, loaded);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarvo: saved fast_modifier 'Ctrl' unreadable; using Alt\n");
  EXPECT_EQ(mouse_hook_shared().fast_modifier_mask, 2);
  EXPECT_EQ(live().fast_modifier, "alt");
  EXPECT_EQ(file_record()->fast_modifier, "alt");
}

class CoachingTest : public ::testing::Test, public testing::SettingsFixture {
 protected:
  // The log entry for the script run in the perch page. The && makes the script do nothing on a
  // page that has not defined the function.
  static constexpr const char* kAsk =
      "perch: eval window.__perchCoachAsk && window.__perchCoachAsk()";

  void make_perch() {
    ASSERT_TRUE(fake.host.build_window({.label = "perch", .page = "perch.html"}).ok());
  }
  // Lets the question's delay run out and the posted evaluation run.
  void wait(uint64_t ms) {
    // The order matters: the timer that comes due here posts the evaluation, and only then does
    // run_posted() find it.
    fake.clock.advance(ms);
    fake.host.run_posted();
  }
};

TEST_F(CoachingTest, FifthCleanDeliveryAsksOnce2800MsLater) {
  make_perch();
  for (uint32_t n = 1; n <= 4; ++n) {
    count_clean_delivery(app);
    EXPECT_EQ(file_record()->coach_clean_deliveries, n);
    EXPECT_FALSE(live().coach_asked);
  }
  // The first four deliveries start no timer, so the delay is counted from the fifth.
  EXPECT_EQ(fake.clock.pending_timers(), 0u);

  count_clean_delivery(app);
  EXPECT_EQ(file_record()->coach_clean_deliveries, 5u);
  // The flag is saved with the fifth delivery, before the question has been shown.
  EXPECT_TRUE(file_record()->coach_asked);
  // 2799 ms and then 1 ms more pin the delay to exactly 2800 ms.
  wait(2799);
  EXPECT_FALSE(fake.log.contains(kAsk));
  wait(1);
  EXPECT_EQ(fake.log.count(kAsk), 1u);

  auto before = file_text();
  count_clean_delivery(app);  // asked already: nothing counts
  wait(5000);
  EXPECT_EQ(live().coach_clean_deliveries, 5u);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(fake.log.count(kAsk), 1u);
}

TEST_F(CoachingTest, OtherLevelsCountNothing) {
  for (const char* level : {"hints", "minimal"}) {
    Settings s = default_settings();
    s.tip_level = level;
    set_live(s);
    count_clean_delivery(app);
    EXPECT_EQ(live().coach_clean_deliveries, 0u) << level;
    EXPECT_FALSE(file_text()) << level;
  }
}

TEST_F(CoachingTest, StoredCountPastFiveAsksAtTheNextDelivery) {
  make_perch();
  Settings s = default_settings();
  // Five is a lower bound, not an exact match: 9 becomes 10 and the question is still asked.
  s.coach_clean_deliveries = 9;
  set_live(s);
  count_clean_delivery(app);
  wait(2800);
  EXPECT_EQ(live().coach_clean_deliveries, 10u);
  EXPECT_TRUE(live().coach_asked);
  EXPECT_EQ(fake.log.count(kAsk), 1u);
}

TEST_F(CoachingTest, WithoutAPerchTheCountIsStillSaved) {
  Settings s = default_settings();
  // One short of five with no perch window built: the delivery still saves the count and the asked
  // flag, and the late evaluation must cope with the missing window.
  s.coach_clean_deliveries = 4;
  set_live(s);
  count_clean_delivery(app);
  wait(2800);
  EXPECT_TRUE(file_record()->coach_asked);
  EXPECT_EQ(file_record()->coach_clean_deliveries, 5u);
}

TEST_F(CoachingTest, AnswerThenCoachAgainAsksAfterFiveMore) {
  make_perch();
  for (int i = 0; i < 5; ++i) count_clean_delivery(app);
  wait(2800);
  ASSERT_TRUE(call("coach_answer", R"({"dropCoaching": true})").resolved);
  EXPECT_EQ(live().tip_level, "hints");
  EXPECT_TRUE(live().coach_asked);
  EXPECT_EQ(live().coach_clean_deliveries, 5u);

  // Going back to coach must clear the asked flag, because while it is set nothing counts and the
  // second question would never come.
  ASSERT_TRUE(call("set_tip_level", R"({"level": "coach"})").resolved);
  for (int i = 0; i < 5; ++i) count_clean_delivery(app);
  wait(2800);
  EXPECT_EQ(fake.log.count(kAsk), 2u);
}

}  // namespace
}  // namespace tarvo::settings
