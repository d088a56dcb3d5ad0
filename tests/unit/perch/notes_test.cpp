/*
 * Checks that a note handed to perch_note reaches stdout and the page, that a spoken one widens
 * the closed perch for a limited time, and what the perch menu lists. A fake clock and a fake host
 * take the place of real time and the main thread: advancing the clock fires timers, and running
 * the posted queue carries out the work left there. Results are read back from the window's width,
 * the flags in perch_flags(), the pending timers and the action log. Those flags belong to no App,
 * so a test that sets them directly works on the same state the commands use.
 */
#include "perch/notes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/road_fixture.h"
#include "perch/coach.h"
#include "perch/menu.h"
#include "perch/placement.h"
#include "support/case_name.h"

namespace tarvo::perch {
namespace {

using capture::testing::RoadTest;
using platform::Size;

class NotesTest : public RoadTest {
 protected:
  // Without this call notes would be held back, as the page counts as not yet listening. The log
  // is cleared afterwards so that the counts in each test start from zero.
  NotesTest() {
    listen();  // the page asks for its layout once it listens
    fake.log.clear();
  }
  void listen() {
    EXPECT_TRUE(fake.host.call("perch", "perch_drawer", R"({"open":false})").resolved);
  }
  // Time moves first and the queue runs second, so work posted by a timer that falls due in this
  // step is done before the call returns. A single large step runs that work only at its end,
  // which is why some tests split their waits.
  void advance(uint64_t ms) {
    fake.clock.advance(ms);
    fake.host.run_posted();
  }
  void tip(const std::string& level) {
    app.state<settings::SettingsState>().lock()->settings.tip_level = level;
  }
  // The stdout line is expected for each note, spoken or not, page listening or not. GoogleTest
  // allows one stdout capture at a time, so this helper must not be called while a test holds a
  // capture of its own.
  void note(const std::string& text) {
    ::testing::internal::CaptureStdout();
    perch_note(app, text);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Tarvo note: " + text + "\n");
    fake.host.run_posted();
  }
  uint32_t width() { return perch->outer_size()->width; }
  // The literal is the JavaScript string as the page receives it, with its quotes and escapes. It
  // matches the call with one argument; a long note carries a second, its time in milliseconds,
  // and has to be looked up in full.
  size_t shown(const std::string& literal) {
    return log_count("perch: eval window.__tarvoPerchNote && window.__tarvoPerchNote(" + literal +
                     ")");
  }
};

struct SpeakCase {
  const char* name;
  const char* tip;
  const char* message;
  bool speaks;
};

// GoogleTest prints a parameter through this overload; a struct without one is dumped as raw
// bytes, pointers included.
void PrintTo(const SpeakCase& c, std::ostream* os) { *os << c.name; }

class SpeakTable : public NotesTest, public ::testing::WithParamInterface<SpeakCase> {};

// A quiet note must leave three things untouched: the flag, the 96 px width and the timer queue.
// At the minimal level the message marked with class "bad" still speaks, while "BAD news" in
// capitals does not.
TEST_P(SpeakTable, OnlyASpokenNoteWidensTheClosedPerch) {
  const SpeakCase& c = GetParam();
  tip(c.tip);
  note(c.message);
  EXPECT_EQ(perch_flags().note_out.load(), c.speaks);
  EXPECT_EQ(width(), c.speaks ? 286u : 96u);
  EXPECT_EQ(fake.clock.pending_timers(), c.speaks ? 1u : 0u);
  // Every note reaches the page, which applies the same rule.
  size_t handed = 0;
  // Matched by prefix rather than through shown(), so the count holds whatever the message text or
  // further arguments are.
  for (const auto& e : evals(perch))
    if (e.rfind("window.__tarvoPerchNote && window.__tarvoPerchNote(", 0) == 0) ++handed;
  EXPECT_EQ(handed, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SpeakTable,
    ::testing::Values(
        SpeakCase{"hints speaks plain notes", "hints", "The Coop's empty", true},
        SpeakCase{"coach speaks plain notes", "coach", "The Coop's empty", true},
        SpeakCase{"minimal keeps plain notes quiet", "minimal", "The Coop's empty", false},
        SpeakCase{"minimal speaks failures", "minimal",
                  "<span class=\"bad\">That delivery didn't land. It's still in the Coop</span>",
                  true},
        SpeakCase{"the test is case-sensitive", "minimal", "BAD news", false}),
    tarvo::testing::ByPrintedCase());

// A short note holds the band for 4,400 ms. With notes at 0 and 1,000 ms, the first timer fires at
// 4,400 and must change nothing; the band goes in at 5,400, which is 3,400 + 999 + 1 after the
// second note.
TEST_F(NotesTest, TwoNotesASecondApartKeepTheBandUntilTheSecondExpires) {
  note("first");
  fake.clock.advance(1000);
  note("second");
  fake.clock.advance(3400);  // the first note's expiry: a newer note owns the band
  fake.host.run_posted();
  EXPECT_TRUE(perch_flags().note_out.load());
  EXPECT_EQ(width(), 286u);
  fake.clock.advance(999);
  fake.host.run_posted();
  EXPECT_EQ(width(), 286u);
  fake.clock.advance(1);  // 4.4 s after the second
  fake.host.run_posted();
  EXPECT_FALSE(perch_flags().note_out.load());
  EXPECT_EQ(width(), 96u);
}

// The open drawer already has room for the text, so the note goes to the page with no flag raised
// and no timer started.
TEST_F(NotesTest, ANoteWhileTheDrawerIsOpenPutsOutNoBand) {
  perch_flags().drawer_open = true;
  note("Nothing selected");
  EXPECT_FALSE(perch_flags().note_out.load());
  EXPECT_EQ(fake.clock.pending_timers(), 0u);
  EXPECT_EQ(shown("\"Nothing selected\""), 1u);
}

// The widths tell the states apart: 286 closed with a band, 272 open, 96 closed without one.
// Closing the drawer gives 96 and not 286 because opening it cleared note_out, even though the
// note's timer is still running.
TEST_F(NotesTest, OpeningTheDrawerTakesTheBandInAtOnce) {
  note("The Coop's empty");
  EXPECT_EQ(width(), 286u);
  ASSERT_TRUE(fake.host.call("perch", "perch_drawer", R"({"open":true})").resolved);
  EXPECT_EQ(width(), 272u);
  ASSERT_TRUE(fake.host.call("perch", "perch_drawer", R"({"open":false})").resolved);
  EXPECT_EQ(width(), 96u);
  // The expiry still finds its note current: it only re-lays the perch.
  fake.clock.advance(4400);
  fake.host.run_posted();
  EXPECT_FALSE(perch_flags().note_out.load());
  EXPECT_EQ(width(), 96u);
}

// If the page drew first, the text would appear in a window still 96 px wide. The message holds
// quotes and a newline to show that they arrive escaped inside the JavaScript literal.
TEST_F(NotesTest, TheBandIsOutBeforeThePageDrawsTheNote) {
  note("Nothing \"selected\"\n");
  auto e = fake.log.entries();
  auto widened = std::find(e.begin(), e.end(), "perch: set_size 286x170");
  auto drawn = std::find(e.begin(), e.end(),
                         "perch: eval window.__tarvoPerchNote && "
                         "window.__tarvoPerchNote(\"Nothing \\\"selected\\\"\\n\")");
  ASSERT_NE(widened, e.end());
  ASSERT_NE(drawn, e.end());
  EXPECT_LT(widened, drawn);
}

// Both timers start together: the question is due at 2,800 ms and the notice comes by 3,000. The
// question has no expiry of its own, so only the answer starts the countdown that lets the waiting
// notice through. The capture spans the steps in which the notice may print its stdout line.
TEST_F(NotesTest, TheCoachingQuestionComesOnItsDelayAndHoldsTheBandUntilAnswered) {
  const std::string ask = "perch: eval window.__perchCoachAsk && window.__perchCoachAsk()";
  const std::string notice = R"("<span class=\"bad\">x</span>")";
  startup_notice_timer(app, "<span class=\"bad\">x</span>");
  perch_coach_timer(app);
  ::testing::internal::CaptureStdout();
  advance(2799);
  EXPECT_EQ(log_count(ask), 0u);
  advance(1);
  EXPECT_EQ(log_count(ask), 1u);
  EXPECT_EQ(width(), 286u);  // the question shows beside the closed bird
  // The notice comes while the question is up: it waits behind it, and the
  // band stays out past any note's time.
  advance(200);
  // Longer than a short note's 4,400 ms, so a band run by an ordinary note timer would be in by
  // now.
  advance(6000);
  EXPECT_EQ(shown(notice), 0u);
  EXPECT_EQ(width(), 286u);
  ASSERT_TRUE(fake.host.call("perch", "coach_answer", R"({"dropCoaching":false})").resolved);
  // The answer line keeps the band for its own time, then the notice shows.
  advance(kNoteBandMs - 1);
  EXPECT_EQ(shown(notice), 0u);
  advance(1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown(notice), 1u);
  EXPECT_EQ(width(), 286u);
  advance(kNoteBandMs);
  EXPECT_EQ(width(), 96u);
}

// Held notes are released one at a time: the second waits until the first has had its kNoteBandMs.
// A note that arrives once the page listens does not queue, so "third" shows while the band of
// "second" is still out.
TEST_F(NotesTest, NotesBeforeThePageListensAreShownInOrderOnceItDoes) {
  reset_perch_flags();  // a page still loading
  note("first");
  note("second");
  EXPECT_EQ(shown("\"first\""), 0u);
  EXPECT_EQ(width(), 96u);
  listen();
  fake.host.run_posted();
  EXPECT_EQ(shown("\"first\""), 1u);
  EXPECT_EQ(shown("\"second\""), 0u);
  EXPECT_EQ(width(), 286u);
  advance(kNoteBandMs);
  EXPECT_EQ(shown("\"second\""), 1u);
  // Once listening, a note goes straight through, and a later layout
  // request replays nothing.
  note("third");
  listen();
  fake.host.run_posted();
  for (const char* n : {"\"first\"", "\"second\"", "\"third\""}) EXPECT_EQ(shown(n), 1u) << n;
}

// With no window to draw in, the stdout line is the one trace a note leaves. The flags are shared
// between Apps, so note_out staying false also shows that a note for this App does not disturb
// them.
TEST_F(NotesTest, WithoutAPerchWindowTheNoteIsLost) {
  platform::fake::FakePlatform bare{dir.str() + "/bare"};
  app::App other{bare.platform()};
  settings::register_settings_state(other, settings::default_settings());
  ::testing::internal::CaptureStdout();
  perch_note(other, "lost");
  bare.host.run_posted();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Tarvo note: lost\n");
  EXPECT_FALSE(perch_flags().note_out.load());
  EXPECT_EQ(bare.clock.pending_timers(), 0u);
}

// The menu.
struct MenuCase {
  const char* name;
  bool armed;
  const char* session_text;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuTable : public NotesTest, public ::testing::WithParamInterface<MenuCase> {};

// The session row keeps its id in both states and changes its text alone, so one id serves both
// starting and ending. The separator counts towards the nine rows.
TEST_P(MenuTable, TheMenuHasNineRowsAndTheSessionRowFollowsTheSession) {
  const MenuCase& c = GetParam();
  arm_session(c.armed);
  auto a = fake.host.call("perch", "perch_menu");
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(a.json, "null");
  const auto& m = fake.host.last_menu;
  ASSERT_EQ(m.size(), 9u);
  std::vector<std::string> rows;
  for (const auto& i : m) rows.push_back(i.id + "|" + i.text + "|" + (i.enabled ? "on" : "off"));
  // The separator has an empty id and text but is enabled, hence "||on"; the log line below writes
  // it as a dash.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "perch_snip_window|Snip a window|on",
                      "perch_fullscreen|Snip the full screen|on",
                      "perch_scroll|Scrolling snip \u2014 soon|off",
                      "||on",
                      "perch_open|Open the hub|on",
                      std::string("perch_session|") + c.session_text + "|on",
                      "perch_settings|Settings\u2026|on",
                      "perch_feedback|Send feedback\u2026|on",
                      "perch_quit|Quit|on",
                  }));
  EXPECT_TRUE(logged(
      "popup menu perch [perch_snip_window,perch_fullscreen,perch_scroll,-,perch_open,"
      "perch_session,perch_settings,perch_feedback,perch_quit]"));
}

INSTANTIATE_TEST_SUITE_P(Session, MenuTable,
                         ::testing::Values(MenuCase{"no session", false, "Start Tarvo Mode"},
                                           MenuCase{"in a session", true, "End Tarvo Mode"}),
                         tarvo::testing::ByPrintedCase());

// Opening the menu must not postpone the idle end of a session, so the activity instant stays at
// the moment of arming although a second has passed. An App without a perch window gets no menu
// and no error.
TEST_F(NotesTest, TheMenuIsNotActivityAndNeedsThePerch) {
  arm_session(true);
  uint64_t armed_at = fake.clock.steady_ms();
  fake.clock.advance(1000);
  fake.host.main_thread = false;  // from another thread it is posted
  perch_menu(app);
  EXPECT_TRUE(fake.host.last_menu.empty());
  fake.host.main_thread = true;
  fake.host.run_posted();
  EXPECT_EQ(fake.host.last_menu.size(), 9u);
  EXPECT_EQ(app.state<SessionState>().lock()->last_activity_ms, armed_at);

  platform::fake::FakePlatform bare{dir.str() + "/bare"};
  app::App other{bare.platform()};
  other.manage(SessionState{});
  perch_menu(other);
  EXPECT_TRUE(bare.host.last_menu.empty());
}

// A note's time grows with the characters shown, with a floor of 4,000 ms. For 120 characters it
// is 60 * 24 + 120 * 40 = 1,440 + 4,800 = 6,240 ms. The band stays 400 ms longer than the text, so
// here it goes in at 6,640 ms.
TEST_F(NotesTest, ALongNoteIsShownAndKeepsItsBandLongEnoughToRead) {
  // 4 s for a short one; a long one gets its typing and then reading time.
  EXPECT_EQ(note_shown_ms("The Coop's empty"), 4000u);
  EXPECT_EQ(note_shown_ms("<span class=\"bad\">Delivered, but the Coop lost track of it</span>"),
            4000u);
  const std::string text(120, 'x');
  EXPECT_EQ(note_shown_ms(text), 60 * 24 + 120 * 40u);
  // Tags are not shown; an entity and a character beyond ASCII are one each.
  EXPECT_EQ(note_shown_ms("<span class=\"bad\">" + std::string(118, 'x') + "&amp;\u2014</span>"),
            note_shown_ms(text));

  const std::string long_note = "<span class=\"bad\">" + text + "</span>";
  // The page is told the time as a second argument, so that it and the band agree on how long this
  // note lasts.
  note(long_note);
  uint64_t ms = note_shown_ms(long_note);
  EXPECT_EQ(log_count(fmt::format(
                "perch: eval window.__tarvoPerchNote && window.__tarvoPerchNote(\"<span "
                "class=\\\"bad\\\">{}</span>\", {})",
                text, ms)),
            1u);
  advance(ms + 400 - 1);
  EXPECT_EQ(width(), 286u);
  advance(1);
  EXPECT_EQ(width(), 96u);
}

}  // namespace
}  // namespace tarvo::perch
