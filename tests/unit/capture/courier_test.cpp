/*
 * Drives courier flights, overlay parking and cursor reports against fake windows, a fake pointer
 * and a hand-moved clock. A flight shows up as a script sent to the overlay, so the tests read
 * back the recorded scripts and compare whole strings, numbers included. Timed work takes two
 * steps: advancing the clock makes it due, then running the host's posted queue carries it out,
 * after which printed lines and the fake log tell what happened. The snip flags are shared with
 * the code under test, and raising their generation stands for a newer snip.
 */
#include "capture/courier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ranges>

#include "capture/overlay_control.h"
#include "capture/pointer_queries.h"
#include "capture/road_fixture.h"
#include "pen/pen_hold.h"

namespace tarvo::capture {
namespace {

using platform::Point;
using platform::fake::FakePointer;
using testing::RoadTest;

// The app, the fake windows and the pointer come from the base fixture; this class adds two ways
// of reading what the courier did.
class CourierTest : public RoadTest {
 protected:
  // Walks the recorded scripts from newest to oldest, since parks, notes and other hooks may have
  // been sent after the flight. With no flight sent it returns an empty string, so a comparison
  // with a real script fails plainly.
  std::string last_flight() {
    for (auto s : evals(overlay) | std::views::reverse)
      if (s.rfind("window.__tarvoFlight", 0) == 0) return s;
    return "";
  }
  // Runs the posted work itself and counts the parks printed during that run, so a park that ran
  // earlier is not counted. Call it with no stdout capture open, because googletest allows one at
  // a time. Each call uses up the queue: asking again without advancing the clock gives 0.
  size_t parks(const std::string& reason) {
    ::testing::internal::CaptureStdout();
    fake.host.run_posted();
    std::string out = ::testing::internal::GetCapturedStdout();
    size_t n = 0;
    for (size_t at = out.find("Tarvo park_overlay(" + reason + ")"); at != std::string::npos;
         at = out.find("Tarvo park_overlay(" + reason + ")", at + 1))
      ++n;
    return n;
  }
};

// The hub's centre is 2400 + 800 / 2 = 2800, which is 880 right of the overlay and 880 / 1.5 =
// 586.67 in its pixels. Vertically the aim is 48 below the hub's top edge: (300 + 48) / 1.5 = 232.
TEST_F(CourierTest, CoopFlightEndsOnTheOpenHubInOverlayPixels) {
  overlay->position = {1920, 0};
  overlay->scale = 1.5;
  coop->visible = true;
  coop->position = {2400, 300};
  coop->scale = 1.0;
  coop->size = {800, 600};
  fly_courier(app, "coop", std::nullopt);
  EXPECT_EQ(last_flight(),
            R"(window.__tarvoFlight && window.__tarvoFlight("coop", 586.6666666666666, 232))");
  EXPECT_TRUE(logged("overlay: raise"));
}

TEST_F(CourierTest, CoopFlightFallsBackToTheTrayCorner) {
  overlay->position = {0, 0};
  overlay->monitor = FakePointer::monitor(0, 0, 2880, 1620, true, 1.5);
  coop->visible = true;
  coop->minimized = true;  // a minimized hub is no landing place
  coop->position = {100, 100};
  coop->size = {800, 600};
  fly_courier(app, "coop", std::nullopt);
  // (2880 / 1.5 - 90) * 1.5 = 2745, (1620 / 1.5 - 27) * 1.5 = 1579.5
  EXPECT_EQ(last_flight(), R"(window.__tarvoFlight && window.__tarvoFlight("coop", 2745, 1579.5))");
  // Without a monitor there is no corner to work out. The hook is still called, with -1, -1 in
  // place of a landing point.
  overlay->monitor.reset();
  fly_courier(app, "coop", std::nullopt);
  EXPECT_EQ(last_flight(), R"(window.__tarvoFlight && window.__tarvoFlight("coop", -1, -1))");
}

// Targets are centres taken relative to the overlay at x = 100. The field gives 500 + 20 / 2 - 100
// = 410 and 500 + 10 / 2 = 505; the window gives 300 + 400 / 2 - 100 = 400 and 200 + 100 / 2 =
// 250. With neither a usable field nor a window the result is -1, -1.
TEST_F(CourierTest, LandingAimsAtTheFocusedFieldThenTheWindow) {
  overlay->position = {100, 0};
  add_app_window(9, 900, "/apps/Slack.exe", {300, 200, 400, 100});
  platform::FocusedElement field{"Edit", "message", "", platform::Rect{500, 500, 20, 10}};
  // Zero width is enough to rule the field out, even though its height is 10.
  platform::FocusedElement empty{"Edit", "message", "", platform::Rect{500, 500, 0, 10}};
  struct Case {
    Result<platform::FocusedElement> focus;
    std::optional<platform::WindowId> landed;
    const char* want;
  } cases[] = {
      {field, 9, R"("land", 410, 505)"},
      {empty, 9, R"("land", 400, 250)"},  // an empty field: the window's centre
      {err("no accessibility bus"), 9, R"("land", 400, 250)"},
      {empty, std::nullopt, R"("land", -1, -1)"},
  };
  for (const Case& c : cases) {
    focus.script({c.focus});
    fly_courier(app, "land", c.landed);
    EXPECT_EQ(last_flight(),
              std::string("window.__tarvoFlight && window.__tarvoFlight(") + c.want + ")");
  }
  // Every focus query must carry the time limit, so that a slow accessibility answer cannot hold
  // up the flight.
  for (uint64_t t : focus.timeouts()) EXPECT_EQ(t, kFocusQueryMs);
}

// Checks both sides of the deadline: nothing at 749 ms, one park at 750 ms. The park is tied to
// the generation current when it was scheduled, so a later increment makes it stand down and
// leaves the overlay to the newer snip.
TEST_F(CourierTest, FlightParksAfter750msUnlessANewerSnipCame) {
  ::testing::internal::CaptureStdout();
  fly_and_note(app, "land", std::nullopt, std::nullopt);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tarvo park scheduled in 750ms (tok=0)"), std::string::npos) << out;
  fake.clock.advance(749);
  EXPECT_EQ(parks("park-after-flight"), 0u);
  fake.clock.advance(1);
  EXPECT_EQ(parks("park-after-flight"), 1u);

  fly_and_note(app, "unsure", std::nullopt, std::nullopt);
  snip_flags().generation.fetch_add(1);  // a new snip started meanwhile
  fake.clock.advance(750);
  EXPECT_EQ(parks("park-after-flight"), 0u);
}

TEST_F(CourierTest, ANoteHoldsTheOverlayFor2600ms) {
  // The quotes inside the note must reach the page escaped, or they would end the script's string
  // early.
  fly_and_note(app, "coop", std::nullopt, std::string("Slack is set to \"never\""));
  EXPECT_EQ(evals(overlay).back(),
            R"(window.__tarvoNote && window.__tarvoNote("Slack is set to \"never\""))");
  fake.clock.advance(750);
  EXPECT_EQ(parks("park-after-flight"), 0u);
  // 750 + 1850 = 2600 ms since the note. The check at 750 ms shows that the note's longer hold
  // replaces the usual park rather than adding to it.
  fake.clock.advance(1850);
  EXPECT_EQ(parks("note-hold"), 1u);
  // A new snip within the hold cancels it.
  fly_and_note(app, "coop", std::nullopt, std::string("again"));
  snip_flags().generation.fetch_add(1);
  fake.clock.advance(2600);
  EXPECT_EQ(parks("note-hold"), 0u);
}

// A skipped flight also restarts the burst window. Requests come at 0, 1500 and 3000 ms; the third
// is 3000 ms after the last real flight but 1500 ms after the skipped one, so it is skipped too.
// The note at 4500 ms flies regardless, and the request at 6500 ms, 2000 ms later, flies again.
TEST_F(CourierTest, CoopFlightsInABurstFlyOnce) {
  auto flights = [this] {
    size_t n = 0;
    for (const auto& s : evals(overlay))
      if (s.rfind("window.__tarvoFlight", 0) == 0) ++n;
    return n;
  };
  fly_and_note(app, "coop", std::nullopt, std::nullopt);
  EXPECT_EQ(flights(), 1u);
  fake.clock.advance(1500);
  // Called for its side effect: it runs the first flight's park now, ahead of the capture that
  // follows.
  parks("park-after-flight");
  ::testing::internal::CaptureStdout();
  // The skip line is expected without running the posted queue, so a skipped flight prints its
  // park during the call itself instead of waiting 750 ms.
  fly_and_note(app, "coop", std::nullopt, std::nullopt);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tarvo park_overlay(coop-burst-skip)"), std::string::npos);
  EXPECT_EQ(flights(), 1u);
  fake.clock.advance(1500);  // 1.5 s after the skipped one: still a burst
  fly_and_note(app, "coop", std::nullopt, std::nullopt);
  EXPECT_EQ(flights(), 1u);
  fake.clock.advance(1500);  // a note inside the burst still flies and shows
  fly_and_note(app, "coop", std::nullopt, std::string("kept in the Coop"));
  EXPECT_EQ(flights(), 2u);
  fake.clock.advance(2000);  // past the window
  fly_and_note(app, "coop", std::nullopt, std::nullopt);
  EXPECT_EQ(flights(), 3u);
  // Other flights never count toward the burst.
  fly_and_note(app, "land", std::nullopt, std::nullopt);
  EXPECT_EQ(flights(), 4u);
}

TEST_F(CourierTest, AFailedFlightHookStillSchedulesThePark) {
  ::testing::internal::CaptureStdout();
  // Makes the overlay's script call fail. The park must not depend on it, or a failed hook would
  // leave the overlay lying over the screen.
  fake.host.fake_window("overlay")->failing = {"eval"};
  fly_and_note(app, "coop", std::nullopt, std::nullopt);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tarvo park scheduled in 750ms"), std::string::npos);
  fake.clock.advance(750);
  EXPECT_EQ(parks("park-after-flight"), 1u);
}

// The engine keeps what the transparent page stopped painting, so the bird
// would leave a trail: the picture is renewed while the courier moves, and
// never under a new snip or after the park. A note stands still; its hide is
// the page's to report.
TEST_F(CourierTest, ThePictureIsRenewedWhileTheCourierOrItsNoteShows) {
  auto renewals = [this] {
    fake.host.run_posted();
    return log_count("overlay: renew_picture");
  };
  fly_and_note(app, "unsure", std::nullopt, std::nullopt);
  fake.clock.advance(700);
  // Whole-number division: one renewal for each full tick passed, and none for the start itself.
  EXPECT_EQ(renewals(), 700 / kRenewTickMs);
  fake.clock.advance(100);
  EXPECT_EQ(parks("park-after-flight"), 1u);
  // Read after the park, so that a tick falling between 700 ms and the park is included in the
  // baseline.
  size_t flown = renewals();
  fake.clock.advance(kCourierMotionMs);
  EXPECT_EQ(renewals(), flown);

  fake.log.clear();
  fly_and_note(app, "coop", std::nullopt, std::string("kept in the Coop"));
  // Stops one millisecond short of the hold's end. The count must match the courier's motion time
  // alone, although the note stays up longer.
  fake.clock.advance(kNoteHoldMs - 1);
  EXPECT_EQ(renewals(), kCourierMotionMs / kRenewTickMs);
  fake.clock.advance(1);
  EXPECT_EQ(parks("note-hold"), 1u);
  size_t held = renewals();
  fake.clock.advance(1000);
  EXPECT_EQ(renewals(), held);

  fake.log.clear();
  fly_and_note(app, "land", std::nullopt, std::nullopt);
  fake.clock.advance(2 * kRenewTickMs);
  EXPECT_EQ(renewals(), 2u);
  snip_flags().snipping = true;  // the next snip took the overlay
  fake.clock.advance(kCourierMotionMs);
  EXPECT_EQ(renewals(), 2u);
  snip_flags().snipping = false;
  // Clearing the flag must not bring the renewals back; the count stays at the two made before the
  // snip.
  fake.clock.advance(kCourierMotionMs);
  EXPECT_EQ(renewals(), 2u);
}

// When the page reports that the courier or a note went, a renewal must
// begin after the report: one still waiting for its paint does not count.
TEST_F(CourierTest, APageClearIsRenewedByARenewalBegunAfterIt) {
  auto renewals = [this] {
    fake.host.run_posted();
    return log_count("overlay: renew_picture");
  };
  // A refused renewal is still logged, so the counts below are attempts: one at once and three on
  // ticks make 4. The fifth succeeds and ends the retries.
  overlay->failing = {"renew_picture"};  // an earlier renewal is still waiting
  renew_after_clear(app);
  EXPECT_EQ(renewals(), 1u);
  fake.clock.advance(3 * kRenewTickMs);
  EXPECT_EQ(renewals(), 4u);
  overlay->failing.clear();
  fake.clock.advance(kRenewTickMs);
  EXPECT_EQ(renewals(), 5u);
  fake.clock.advance(10 * kRenewTickMs);
  EXPECT_EQ(renewals(), 5u) << "one renewal after the report is enough";

  // Under a new snip the overlay is the snip's: its view keeps its size.
  fake.log.clear();
  snip_flags().snipping = true;
  renew_after_clear(app);
  fake.clock.advance(10 * kRenewTickMs);
  EXPECT_EQ(renewals(), 0u);
  snip_flags().snipping = false;

  // A window that never takes one is given up on, with a line.
  overlay->failing = {"renew_picture"};
  ::testing::internal::CaptureStderr();
  renew_after_clear(app);
  // Runs two ticks past the retry limit so that the last attempt and the error line both fall
  // inside the capture.
  fake.clock.advance(kClearRenewMs + 2 * kRenewTickMs);
  fake.host.run_posted();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not be renewed"), std::string::npos) << err;
  size_t tried = renewals();
  fake.clock.advance(10 * kRenewTickMs);
  EXPECT_EQ(renewals(), tried);
}

// The -1 given for NaN is the same number the flight hook gets when there is no landing point, so
// the script stays valid.
TEST(ScriptNumbers, ShortestRoundTripAndWholeWithoutFraction) {
  EXPECT_EQ(script_number(232.0), "232");
  EXPECT_EQ(script_number(-1), "-1");
  EXPECT_EQ(script_number(880.0 / 1.5), "586.6666666666666");
  EXPECT_EQ(script_number(0.1), "0.1");
  EXPECT_EQ(script_number(std::nan("")), "-1");
}

// (pin_on_top or a session) and no cut on screen; the hub then floats below
// the overlay.
TEST_F(CourierTest, CoopOnTopTruthTable) {
  // All eight combinations of the three inputs are listed; the wanted value is (pinned or session)
  // and not shown.
  struct Case {
    bool pinned, session, shown, want;
  } cases[] = {{false, false, false, false}, {true, false, false, true}, {false, true, false, true},
               {true, true, false, true},    {true, false, true, false}, {false, true, true, false},
               {true, true, true, false},    {false, false, true, false}};
  for (const Case& c : cases) {
    app.state<settings::SettingsState>().lock()->settings.pin_on_top = c.pinned;
    arm_session(c.session);
    snip_flags().overlay_shown = c.shown;
    // Cleared after the state is set up, so any raise found below comes from the call being
    // tested.
    fake.log.clear();
    apply_coop_on_top(app);
    EXPECT_EQ(coop->on_top, c.want);
    EXPECT_EQ(logged("coop: raise"), c.want);
    // The perch's re-lay keeps the overlay on top whenever no cut is out.
    EXPECT_EQ(logged("overlay: raise"), !c.shown);
    // A wanted hub implies that no cut is shown, so both raises are in the log and the two
    // searches find real entries.
    if (c.want) {
      auto log = fake.log.entries();
      auto hub = std::find(log.begin(), log.end(), "coop: raise");
      auto over = std::find(log.begin(), log.end(), "overlay: raise");
      EXPECT_LT(hub, over);  // the overlay ends above the hub
    }
  }
}

// Parking moves the overlay off screen and sends the idle hook, but leaves click-through and both
// snip flags alone. Code that needs the snip to be over must go through idling, which also turns
// click-through on.
TEST_F(CourierTest, IdleClearsTheFlagsParkDoesNot) {
  snip_flags().snipping = true;
  snip_flags().overlay_shown = true;
  overlay->position = {0, 0};
  overlay->ignore_cursor = false;
  park_overlay(app, "pen-discard");
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
  EXPECT_FALSE(overlay->ignore_cursor);
  EXPECT_TRUE(snipping());
  EXPECT_TRUE(overlay_shown());
  EXPECT_EQ(evals(overlay).back(), kIdleHook);
  idle_overlay(app);
  EXPECT_TRUE(overlay->ignore_cursor);
  EXPECT_FALSE(snipping());
  EXPECT_FALSE(overlay_shown());
}

// Parked at once, so the editor is off the screen before the courier flies.
TEST_F(CourierTest, HidingThePenParksTheOverlay) {
  snip_flags().snipping = true;
  overlay->position = {0, 0};
  overlay->ignore_cursor = false;
  pen::hide_pen(app);
  EXPECT_FALSE(snipping());
  EXPECT_TRUE(overlay->ignore_cursor);
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
  // The pen's own hook has to be the last script sent, after whatever the parking sent.
  EXPECT_EQ(evals(overlay).back(), "window.__tarvoPenHide && window.__tarvoPenHide()");
}

// The points are offsets from the frozen frame's origin, neither scaled nor clamped: 2000 - 1920 =
// 80, 0 + 100 = 100, 1800 - 1920 = -120 and 50 + 100 = 150. A drag that leaves the monitor
// therefore gives negative values.
TEST_F(CourierTest, Mb4PollGivesRawFramePixels) {
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  h.freeze_origin_x = 1920;
  h.freeze_origin_y = -100;
  h.drag_start_x = 2000;
  h.drag_start_y = 0;
  h.drag_end_x = 1800;  // left of the captured monitor
  h.drag_end_y = 50;
  h.gesture_active = true;
  h.diverting = true;
  auto a = fake.host.call("overlay", "mb4_poll");
  ASSERT_TRUE(a.resolved);
  auto j = app::Json::parse(a.json);
  EXPECT_EQ(j, app::Json::parse(
                   R"({"active":true,"x1":80,"y1":100,"x2":-120,"y2":150,"diverting":true})"));
}

// Positions are taken from the overlay's origin and divided by its scale: (1300 - 1000) / 1.5 =
// 200 and 330 / 1.5 = 220. Over a window of the program's own process the rectangle is converted
// the same way, x being (1150 - 1000) / 1.5 = 100; over another program's window it is all zeros.
// At x = 999 the cursor is off the monitor, yet its position is still reported, as -1 / 1.5.
TEST_F(CourierTest, CursorPosInOverlayPixels) {
  overlay->position = {1000, 0};
  overlay->scale = 1.5;
  overlay->monitor = FakePointer::monitor(1000, 0, 1500, 900, false, 1.5);
  add_app_window(5, kOwnPid, "/opt/tarvo", {1150, 300, 300, 150}, "Tarvo Coop");
  add_app_window(6, 600, "/apps/Slack.exe", {1600, 0, 300, 300}, "slack");
  pointer.cursor_name = "xterm";
  struct Case {
    Point cursor;
    const char* want;
  } cases[] = {
      {{1300, 330},
       R"({"x":200,"y":220,"on_monitor":true,"own":true,"ox":100,"oy":200,"ow":200,"oh":100,"ibeam":true})"},
      {{1700, 30},
       R"({"x":466.6666666666667,"y":20,"on_monitor":true,"own":false,"ox":0,"oy":0,"ow":0,"oh":0,"ibeam":true})"},
      {{999, 30},
       R"({"x":-0.6666666666666666,"y":20,"on_monitor":false,"own":false,"ox":0,"oy":0,"ow":0,"oh":0,"ibeam":true})"},
  };
  for (const Case& c : cases) {
    pointer.cursor = c.cursor;
    EXPECT_EQ(cursor_pos(app), app::Json::parse(c.want)) << c.cursor.x;
  }
  pointer.cursor_name = "left_ptr";
  EXPECT_FALSE(cursor_pos(app)["ibeam"].get<bool>());
  // An unreadable cursor gives -1, -1 with every flag false, instead of an error or the last known
  // place.
  pointer.cursor.reset();
  EXPECT_EQ(
      cursor_pos(app),
      app::Json::parse(
          R"({"x":-1,"y":-1,"on_monitor":false,"own":false,"ox":0,"oy":0,"ow":0,"oh":0,"ibeam":false})"));
}

}  // namespace
}  // namespace tarvo::capture
