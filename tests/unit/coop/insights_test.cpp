/*
 * Checks the capture event log from the bottom up: day arithmetic and summary counts on values
 * built in memory, then the line reader on text, then the whole path through a log file on disk.
 * The summary tests pass today's day number in as an argument, so they need no clock. The Insights
 * tests use the fixture's app and fake platform instead: events are appended to the log and read
 * back either as raw text or as the JSON answer of a command.
 */
#include <gmock/gmock.h>

#include "app/dispatch.h"
#include "app/insights_summary.h"
#include "coop/events.h"
#include "coop_fixture.h"

namespace tarvo::coop {
namespace {

using app::InsightsSummary;
using app::summarize_events;
using testing::CoopTest;
using ::testing::HasSubstr;
using testing::slurp;
using testing::spit;

TEST(DayNumber, GregorianDaysSinceTheEpoch) {
  struct Case {
    int64_t y;
    unsigned m, d;
    int64_t day;
  };
  // The cases sit on the edges of the calendar: 29 February and 1 March 2024 must be neighbours
  // (19782, 19783), and dates before 1970 count down from -1.
  for (const Case& c : {Case{1970, 1, 1, 0}, Case{2024, 2, 29, 19782}, Case{2024, 3, 1, 19783},
                        Case{2000, 3, 1, 11017}, Case{1969, 12, 31, -1}, Case{1600, 1, 1, -135140},
                        Case{9999, 12, 31, 2932896}, Case{1, 1, 1, -719162}})
    EXPECT_EQ(day_number(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
}

constexpr int64_t kToday = 20000;

// The timestamp stays 0 because the counts expected here rest on the day, method and outcome
// alone.
CaptureEvent ev(int64_t day, CaptureMethod m = CaptureMethod::Fast,
                SnipOutcome o = SnipOutcome::Delivered) {
  return CaptureEvent{0, day, m, o};
}

struct SummaryCase {
  const char* name;
  std::vector<int64_t> days;  // offsets from today
  // days_tracked runs from the earliest event's day to today, both included, so offsets -1 and -2
  // give 3 even though today has no event.
  uint64_t total, this_week, streak, days_tracked;
  double avg;
};

TEST(InsightsSummaryCounts, DaysWeeksAndStreaks) {
  // The average is total over days_tracked, as in 2 / 3 for "yesterday_and_before". A streak may
  // end today or yesterday: {-1, -2} gives 2, {0, -2} stops at the gap and gives 1, and {-2, -3}
  // gives 0. The week is today and the six days before it, so -6 counts and -7 does not. A future
  // day counts towards the week but not the streak, and days_tracked stays at 1. Two events on one
  // day add one day to the streak.
  const SummaryCase cases[] = {
      {"none", {}, 0, 0, 0, 0, 0.0},
      {"one_today", {0}, 1, 1, 1, 1, 1.0},
      {"yesterday_and_before", {-1, -2}, 2, 2, 2, 3, 2.0 / 3},
      {"and_today", {-1, -2, 0}, 3, 3, 3, 3, 1.0},
      {"gap_yesterday", {0, -2}, 2, 2, 1, 3, 2.0 / 3},
      {"two_days_ago", {-2, -3}, 2, 2, 0, 4, 0.5},
      {"six_days_ago", {-6}, 1, 1, 0, 7, 1.0 / 7},
      {"seven_days_ago", {-7}, 1, 0, 0, 8, 0.125},
      {"future", {3}, 1, 1, 0, 1, 1.0},
      {"spread", {-2, 0, 0}, 3, 3, 1, 3, 1.0},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CaptureEvent> events;
    for (int64_t d : c.days) events.push_back(ev(kToday + d));
    InsightsSummary s = summarize_events(events, kToday);
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(s.this_week, c.this_week);
    EXPECT_EQ(s.streak_days, c.streak);
    EXPECT_EQ(s.days_tracked, c.days_tracked);
    EXPECT_DOUBLE_EQ(s.avg_per_day, c.avg);
  }
}

TEST(InsightsSummaryCounts, MethodsAndOutcomesAddUp) {
  std::vector<CaptureEvent> events = {
      ev(kToday, CaptureMethod::Fast, SnipOutcome::Delivered),
      ev(kToday, CaptureMethod::Session, SnipOutcome::Unconfirmed),
      ev(kToday, CaptureMethod::Fullscreen, SnipOutcome::Undeliverable),
      ev(kToday, CaptureMethod::Window, SnipOutcome::Gathered),
      ev(kToday, CaptureMethod::Text, SnipOutcome::Gathered),
  };
  InsightsSummary s = summarize_events(events, kToday);
  // Each of the five events falls under one method. On the outcome side the two gathered ones stay
  // apart from the other three, so 2 + 3 again makes 5.
  EXPECT_EQ(s.fast + s.session + s.fullscreen + s.window + s.text, 5u);
  EXPECT_EQ(s.text, 1u);
  EXPECT_EQ(s.gathered, 2u);
  EXPECT_EQ(s.delivered + s.unconfirmed + s.undeliverable, 3u);
}

TEST(InsightsSummaryCounts, CorruptDaysDoNotOverflow) {
  InsightsSummary s = summarize_events({ev(INT64_MIN), ev(INT64_MAX), ev(kToday)}, kToday);
  // From INT64_MIN to day 20000 is 2^63 + 20000 days, plus one for counting both ends. That is
  // beyond int64_t, so the sum has to be done unsigned.
  EXPECT_EQ(s.days_tracked, uint64_t(kToday) + (uint64_t(1) << 63) + 1);
  // The two are today's event and the one at INT64_MAX, which counts as a future day.
  EXPECT_EQ(s.this_week, 2u);
  EXPECT_EQ(s.streak_days, 1u);
  // With today at INT64_MIN there is no earlier day to step back to, so the streak has to end at 1
  // without computing today - 1.
  InsightsSummary low = summarize_events({ev(INT64_MIN)}, INT64_MIN);
  EXPECT_EQ(low.streak_days, 1u);
  EXPECT_EQ(low.days_tracked, 1u);
}

TEST(CaptureEventLines, ReadingSkipsWhatDoesNotParse) {
  const std::string good = R"({"ts":5,"day":19782,"method":"text","outcome":"gathered"})";
  // Four lines survive: the CRLF one, the one with an unknown extra key, the array form, and the
  // one with the largest timestamp. A repeated key, by contrast, drops its line. The explicit
  // length 3 keeps the NUL byte, which would otherwise end the string at once.
  const std::string text =
      good + "\r\n" +  // CRLF
      "garbage\n\n" +  // junk and a blank line
      R"({"ts":1,"day":-3,"method":"fast","outcome":"delivered","extra":[1]})"
      "\n" +
      R"({"ts":1,"day":1,"day":2,"method":"fast","outcome":"delivered"})"
      "\n" +  // twice
      R"({"ts":1,"method":"fast","outcome":"delivered"})"
      "\n" +  // no day
      R"({"ts":1,"day":1,"method":"Fast","outcome":"delivered"})"
      "\n" +  // bad word
      R"({"ts":1,"day":1.5,"method":"fast","outcome":"delivered"})"
      "\n" +
      good + " x\n" +                         // trailing text
      good + std::string("\0 x", 3) + "\n" +  // a NUL byte and text after the value
      R"([7,-1,{"window":null},"unconfirmed"])"
      " \t\n" +  // array form
      R"({"ts":340282366920938463463374607431768211455,"day":0,"method":"fast","outcome":"delivered"})" +
      "\n" + R"({"ts":9,"day":9,"method":"session","outc)";  // cut short, no LF
  std::vector<CaptureEvent> events = read_capture_events(text);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (CaptureEvent{5, 19782, CaptureMethod::Text, SnipOutcome::Gathered}));
  EXPECT_EQ(events[1].day, -3);
  EXPECT_EQ(events[2], (CaptureEvent{7, -1, CaptureMethod::Window, SnipOutcome::Unconfirmed}));
  EXPECT_EQ(events[3].ts, ~u128(0));
  EXPECT_EQ(read_capture_events(good).size(), 1u);  // last line without a line feed
}

// Lines as the program writes them take a quicker road than other lines:
// both must read every line alike, the limits of each number included.
TEST(CaptureEventLines, WrittenLinesReadAsTheFullParserReadsThem) {
  // The numbers are passed as text so that a case can hold what no integer prints as, such as
  // "007", "1e3" or a value one past the limit.
  auto line = [](std::string_view ts, std::string_view day, std::string_view method = "fast",
                 std::string_view outcome = "delivered") {
    return fmt::format(R"({{"ts":{},"day":{},"method":"{}","outcome":"{}"}})", ts, day, method,
                       outcome);
  };
  const std::string cases[] = {
      line("0", "0"),
      line("1709208000000", "19782", "window", "gathered"),
      line("340282366920938463463374607431768211455", "9223372036854775807"),  // the maxima
      line("340282366920938463463374607431768211456", "1"),                    // one past
      line("99999999999999999999999999999999999999", "-9223372036854775808"),
      line("1", "9223372036854775808"),
      line("1", "-9223372036854775809"),
      line("01", "1"),
      line("1", "-0"),
      line("1", "007"),
      line("1", "1.0"),
      line("1", "1e3"),
      line("-1", "1"),
      line("1", "1", "Fast"),
      line("1", "1", "fast\\u0000"),
      line("1", "1", "text", "gathered\" "),
      line("1", "1", "session", "unconfirmed") + " ",
      line("1", "1", "fullscreen", "undeliverable") + ",",
      R"({"ts":1,"day":2,"method":"fast","outcome":"delivered","ts":3})",
      R"({"ts":1, "day":2,"method":"fast","outcome":"delivered"})",
      R"({"ts":1,"day":2,"method":"fast","outcome":"delivered")",
      R"({"ts":1,"day":2,"method":"fa)",
  };
  for (const std::string& c : cases) {
    // The full parser's verdict is the expected result, so no case states whether it is valid. The
    // reader must return one event where the parser succeeds and none where it fails.
    Result<CaptureEvent> full = parse_capture_event(c);
    std::vector<CaptureEvent> read = read_capture_events(c);
    ASSERT_LE(read.size(), 1u) << c;
    EXPECT_EQ(read.size(), full ? 1u : 0u) << c;
    if (full && read.size() == 1) {
      EXPECT_EQ(read[0], *full) << c;
    }
  }
}

class Insights : public CoopTest {
 protected:
  std::filesystem::path log_file() {
    return dir.path() / "local" / "com.tarvo.desktop" / "insights" / "events.jsonl";
  }
};

TEST_F(Insights, AppendsOneCompactLinePerEvent) {
  fake.clock.set_now_ms(1'709'208'000'000);  // 2024-02-29 12:00 UTC
  append_capture_event(app, CaptureMethod::Session, SnipOutcome::Unconfirmed);
  append_capture_event(app, CaptureMethod::Text, SnipOutcome::Gathered);
  // Taken from the function rather than written as 19782, so that the expected text does not
  // assume a machine set to UTC.
  int64_t day = local_day_number(1'709'208'000'000);
  // Comparing the whole file pins the key order, the lack of spaces and the line feed after each
  // record, the last included.
  EXPECT_EQ(slurp(log_file()),
            fmt::format("{{\"ts\":1709208000000,\"day\":{},\"method\":\"session\",\"outcome\":"
                        "\"unconfirmed\"}}\n{{\"ts\":1709208000000,\"day\":{},\"method\":\"text\","
                        "\"outcome\":\"gathered\"}}\n",
                        day, day));
}

TEST_F(Insights, AFolderThatCannotBeMadeIsReported) {
  // A plain file where the events folder belongs makes creating that folder fail.
  spit(log_file().parent_path(), "a file in the way");
  ::testing::internal::CaptureStderr();
  append_capture_event(app, CaptureMethod::Fast, SnipOutcome::Delivered);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Insights: no events dir ("));
}

TEST_F(Insights, CommandAnswersTheFourteenKeysInOrder) {
  fake.host.set_command_handler([this](platform::CommandCall c) {
    return app::dispatch_command(app, app::command_table(), std::move(c));
  });
  // Each call asks the command again, so the same lambda shows the state of the log before and
  // after it changes.
  auto answer = [&] { return fake.host.call("coop", "insights_summary").json; };
  const char* zeros =
      R"({"total":0,"this_week":0,"avg_per_day":0.0,"streak_days":0,"days_tracked":0,"fast":0,)"
      R"("session":0,"fullscreen":0,"window":0,"text":0,"delivered":0,"unconfirmed":0,)"
      R"("undeliverable":0,"gathered":0})";
  EXPECT_EQ(answer(), zeros);  // no log yet

  // Two events on a single tracked day give an average of 2.0, and the streak counts that day
  // once.
  append_capture_event(app, CaptureMethod::Window, SnipOutcome::Delivered);
  append_capture_event(app, CaptureMethod::Window, SnipOutcome::Gathered);
  EXPECT_EQ(answer(),
            R"({"total":2,"this_week":2,"avg_per_day":2.0,"streak_days":1,"days_tracked":1,)"
            R"("fast":0,"session":0,"fullscreen":0,"window":2,"text":0,"delivered":1,)"
            R"("unconfirmed":0,"undeliverable":0,"gathered":1})");

  // The byte 0xff can't occur in UTF-8. The record before it is complete, yet it isn't counted,
  // and the command still answers with zeros rather than an error.
  spit(log_file(), "{\"ts\":1,\"day\":1,\"method\":\"fast\",\"outcome\":\"delivered\"}\xff\n");
  EXPECT_EQ(answer(), zeros);  // not UTF-8: no events
}

}  // namespace
}  // namespace tarvo::coop
