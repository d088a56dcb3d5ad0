/*
 * Checks the context line typed after a snip, from its wording to the conditions for typing it.
 * The pure helpers build_stamp and strip_controls are called directly with fixed values.
 * stamp_context is run in a DeliveryWorld, where the fake clock supplies the time and the fake
 * input records what was typed.
 */
#include "delivery/stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "delivery_world.h"

namespace tarvo::delivery {
namespace {

using coop::CaptureMethod;
using platform::Key;
using testing::DeliveryWorld;

constexpr uint64_t k0905Utc = 1704186330000;  // 2024-01-02 09:05:30 UTC

// The application, the title and the edit mark drop out together with their separators when
// absent, and the dash appears only between an application and a title. Hour and minute are
// padded, so 9 and 5 give 09:05.
TEST(BuildStamp, PartsInOrder) {
  struct Case {
    std::optional<std::string> app;
    std::optional<std::string> title;
    CaptureMethod method;
    bool edited;
    const char* want;
  } cases[] = {
      {"Slack", "general", CaptureMethod::Fast, false,
       "[snip \u00b7 Slack \u2014 \"general\" \u00b7 09:05 \u00b7 fast lane]"},
      {std::nullopt, std::nullopt, CaptureMethod::Fullscreen, false,
       "[snip \u00b7 09:05 \u00b7 full screen]"},
      {std::nullopt, "notes", CaptureMethod::Window, false,
       "[snip \u00b7 \"notes\" \u00b7 09:05 \u00b7 window snip]"},
      {"Code", std::nullopt, CaptureMethod::Session, true,
       "[snip \u00b7 Code \u00b7 09:05 \u00b7 session cut \u00b7 edit]"},
      {std::nullopt, std::nullopt, CaptureMethod::Text, false, "[snip \u00b7 09:05 \u00b7 text]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_stamp(c.app, c.title, 9, 5, c.method, c.edited), c.want);
}

// Characters are deleted, not replaced by spaces, so "hi\r\tthere" becomes "hithere". Of an escape
// sequence just the escape byte goes and the printable "[31m" stays. U+0085, U+2028 and U+2029
// count as line breaks too.
TEST(StripControls, RemovesLineBreaksAndOtherControlsOnly) {
  EXPECT_EQ(strip_controls("general\nhi\r\tthere\x1b[31m\x7f"), "generalhithere[31m");
  EXPECT_EQ(strip_controls("a\u0085b\u2028c\u2029d"), "abcd");
  EXPECT_EQ(strip_controls("h\u00e9llo \u2713 \u00b7"), "h\u00e9llo \u2713 \u00b7");
}

class StampContext : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stamp shows local time, so the zone is fixed and tzset makes the C library take it up.
    // Otherwise 09:05 would hold only on a machine running in UTC.
    setenv("TZ", "UTC0", 1);
    tzset();
    w.fake.clock.set_now_ms(k0905Utc);
  }
  DeliveryWorld w;
};

TEST_F(StampContext, ChoiceOverridesTheSetting) {
  struct Case {
    bool setting;
    std::optional<bool> choice;
    bool typed;
  } cases[] = {{false, std::nullopt, false},
               {true, std::nullopt, true},
               {true, false, false},
               {false, true, true}};
  for (const Case& c : cases) {
    // A fresh world for each case keeps typed lines from adding up. The setting decides only when
    // no choice is passed.
    DeliveryWorld fresh;
    fresh.change([&](settings::Settings& s) { s.context_stamp = c.setting; });
    stamp_context(fresh.app, std::string("slack.exe"), std::string("general"), CaptureMethod::Fast,
                  false, c.choice);
    EXPECT_EQ(fresh.input.typed().size(), c.typed ? 1u : 0u) << c.setting;
  }
}

TEST_F(StampContext, TypesASpaceAndTheLine160msLater) {
  uint64_t t0 = w.now();
  stamp_context(w.app, std::string("slack.exe"), std::string("general"), CaptureMethod::Fast, false,
                true);
  EXPECT_EQ(w.now() - t0, 160u);
  EXPECT_EQ(w.input.typed(),
            std::vector<std::string>{
                " [snip \u00b7 Slack \u2014 \"general\" \u00b7 09:05 \u00b7 fast lane]"});
}

// The name is cleaned before it is turned into a label, so "sl\nack.exe" still reads Slack.
TEST_F(StampContext, ControlCharactersNeverReachTheTarget) {
  stamp_context(w.app, std::string("sl\nack.exe"), std::string("gen\neral\r\n"),
                CaptureMethod::Window, true, true);
  ASSERT_EQ(w.input.typed().size(), 1u);
  EXPECT_EQ(w.input.typed()[0],
            " [snip \u00b7 Slack \u2014 \"general\" \u00b7 09:05 \u00b7 window snip \u00b7 edit]");
}

TEST_F(StampContext, HeldModifierSkipsTheStampWithALine) {
  w.keys.press(Key::Control);
  ::testing::internal::CaptureStderr();
  stamp_context(w.app, std::nullopt, std::nullopt, CaptureMethod::Fullscreen, false, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarvo stamp skipped: a modifier key stayed held\n");
  EXPECT_TRUE(w.input.typed().empty());
}

}  // namespace
}  // namespace tarvo::delivery
