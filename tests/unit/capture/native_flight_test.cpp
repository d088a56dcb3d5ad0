// The courier's flight when the platform draws it: the path as the page would
// fly it, the moments of the flight, and the road around it.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/courier.h"
#include "capture/overlay_control.h"
#include "capture/road_fixture.h"
#include "capture/snip.h"
#include "platform/fake/fake_flight_layer.h"
#include "platform/flight_layer.h"

namespace tarvo::capture {
namespace {

using platform::ArrivalBeat;
using platform::Easing;
using platform::FlightFrame;
using platform::FlightPlan;
using platform::ScreenPoint;
using platform::fake::FakeFlightLayer;

TEST(FlightPath, AsThePageFliesItIn1920x1080) {
  struct Case {
    const char* flight;
    EndPoint end;
    double rx, ry;
    FlightPath want;
  } cases[] = {
      // No destination, released right of the middle: a dive from the left.
      {"land", {-1, -1}, 1500, 400, {1380, 220, 1500, 400, 220 + 180 * 0.35, 520, Easing::EaseIn}},
      // Left of the middle, near the top: from the right, kept 8 px in.
      {"unsure", {-1, -1}, 100, 50, {220, 8, 100, 50, 8 + 42 * 0.35, 520, Easing::EaseIn}},
      {"land", {-1, -1}, 1915, 600, {1795, 420, 1915, 600, 420 + 180 * 0.35, 520, Easing::EaseIn}},
      // A Coop flight past the window's edge ends clamped onto it.
      {"coop", {2500, 300}, 1500, 400, {1518, 360, 1920, 300, 240, 650, Easing::EaseInOut}},
      // A Coop flight without destination still heads for the clamped point.
      {"coop", {-1, -1}, 1500, 400, {1518, 360, 0, 0, 0 - 60, 650, Easing::EaseInOut}},
      {"land", {700, 900}, 300, 200, {318, 160, 700, 900, 100, 600, Easing::EaseInOut}},
      {"unsure",
       {700, -5},
       300,
       200,
       {300 + 120, 20, 300, 200, 20 + 180 * 0.35, 520, Easing::EaseIn}},
  };
  for (const Case& c : cases) {
    FlightPath p = flight_path(c.flight, c.end, c.rx, c.ry, 1920, 1080);
    EXPECT_DOUBLE_EQ(p.sx, c.want.sx) << c.flight << " " << c.rx;
    EXPECT_DOUBLE_EQ(p.sy, c.want.sy) << c.flight << " " << c.rx;
    EXPECT_DOUBLE_EQ(p.ex, c.want.ex) << c.flight << " " << c.rx;
    EXPECT_DOUBLE_EQ(p.ey, c.want.ey) << c.flight << " " << c.rx;
    EXPECT_DOUBLE_EQ(p.mid_y, c.want.mid_y) << c.flight << " " << c.rx;
    EXPECT_EQ(p.ms, c.want.ms) << c.flight << " " << c.rx;
    EXPECT_EQ(p.easing, c.want.easing) << c.flight << " " << c.rx;
  }
}

TEST(FlightFrames, BirdKeyframesBeatAndEnd) {
  FlightPlan land{{1380, 220}, {1440, 283}, {1500, 400}, 520, Easing::EaseIn, ArrivalBeat::Letter};
  FlightFrame f = flight_frame(land, 0);
  EXPECT_TRUE(f.bird);
  EXPECT_EQ(f.centre, (ScreenPoint{1380, 220}));
  EXPECT_EQ(f.opacity, 1);
  EXPECT_FALSE(f.mirrored);
  EXPECT_FALSE(f.beat);
  // The letter drops at 82 % of the flight: 426.4 ms.
  EXPECT_FALSE(flight_frame(land, 426.3).beat);
  f = flight_frame(land, 426.5);
  ASSERT_TRUE(f.beat);
  EXPECT_NEAR(f.beat_at.x, 1489, 1e-9);
  EXPECT_NEAR(f.beat_at.y, 392, 0.01);
  EXPECT_NEAR(f.beat_opacity, 1, 0.01);
  // Past 92 % of the eased time the bird stays on the end and fades.
  f = flight_frame(land, 519);
  EXPECT_EQ(f.centre, land.to);
  EXPECT_LT(f.opacity, 0.2);
  EXPECT_FALSE(flight_frame(land, 520).bird);
  EXPECT_FALSE(flight_frame(land, 746).over);
  f = flight_frame(land, 746.5);
  EXPECT_TRUE(f.over);
  EXPECT_FALSE(f.beat);

  // Leftwards the bird is mirrored; the flap goes round every 300 ms.
  FlightPlan coop{{1518, 360}, {1719, 240},       {1000, 300},
                  650,         Easing::EaseInOut, ArrivalBeat::Letter};
  EXPECT_TRUE(flight_frame(coop, 10).mirrored);
  int flaps[] = {0, 1, 2, 3, 4, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(flight_frame(coop, k * 60 + 1).flap, flaps[k]) << k;
  // Halfway in time the ease-in-out is halfway along: still rising to the
  // bow.
  f = flight_frame(coop, 325);
  EXPECT_GT(f.centre.y, 240);
  EXPECT_LT(f.centre.x, 1719);
}

TEST(FlightFrames, TheUnsureMarkPopsAndNeverTheLetter) {
  FlightPlan unsure{{100, 100},        {150, 40},           {200, 100}, 600,
                    Easing::EaseInOut, ArrivalBeat::Unsure, 1.5};
  double start = 600 * 0.82;
  FlightFrame f = flight_frame(unsure, start);
  ASSERT_TRUE(f.beat);
  EXPECT_NEAR(f.beat_scale, 0.4, 1e-6);
  EXPECT_NEAR(f.beat_opacity, 0, 1e-6);
  EXPECT_EQ(f.beat_at, (ScreenPoint{200 - 11 * 1.5, 100 - 11 * 1.5}));
  double peak = 0;
  for (double t = start; t < start + 950; t += 5)
    peak = std::max(peak, flight_frame(unsure, t).beat_scale);
  EXPECT_NEAR(peak, 1.3, 0.02);
  f = flight_frame(unsure, start + 949);
  EXPECT_NEAR(f.beat_scale, 1, 1e-6);
  EXPECT_LT(f.beat_opacity, 0.05);
  EXPECT_TRUE(flight_frame(unsure, start + 950).over);
}

TEST(FlightFrames, EasingsMatchTheirCurves) {
  for (Easing e : {Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut}) {
    EXPECT_EQ(platform::ease(e, 0), 0);
    EXPECT_NEAR(platform::ease(e, 1), 1, 1e-6);
    double last = 0;
    for (double p = 0.01; p <= 1; p += 0.01) {
      double v = platform::ease(e, p);
      EXPECT_GE(v, last);
      last = v;
    }
  }
  EXPECT_NEAR(platform::ease(Easing::EaseInOut, 0.5), 0.5, 1e-6);
  // cubic-bezier(0.42, 0, 1, 1) at x = 0.5
  EXPECT_NEAR(platform::ease(Easing::EaseIn, 0.5), 0.3153, 1e-3);
  EXPECT_NEAR(platform::ease(Easing::EaseOut, 0.5), 1 - 0.3153, 1e-3);
}

class NativeFlightTest : public testing::RoadTest {
 protected:
  FakeFlightLayer flights{fake.log, fake.clock};
  NativeFlightTest() { app.platform().flight_layer = &flights; }

  bool page_flew() const {
    for (const auto& s : evals(overlay))
      if (s.rfind("window.__tarvoFlight", 0) == 0) return true;
    return false;
  }
  // A drag over the snip's monitor and its delivery.
  void cut(platform::Point from, platform::Point to) {
    press(from.x, from.y);
    begin_snip(app, "mouse");
    release(to.x, to.y);
    finish_cut(app);
    fake.host.run_posted();
  }
  // The frame of a snip over a monitor, as the hand-off leaves it.
  void hold_frame(int32_t x, int32_t y, uint32_t w, uint32_t h) {
    auto img = std::make_shared<platform::Image>();
    img->width = w;
    img->height = h;
    app.state<FreezeState>().lock()->frame = FrozenFrame{"", img, x, y, 1};
  }
};

TEST_F(NativeFlightTest, TheFlightSetsOffFromTheReleaseInScreenPixels) {
  hold_frame(1920, 0, 2880, 1620);
  overlay->scale = 1.5;
  overlay->size = {1920, 1080};
  set_release_point({int32_t(1920 + 1500 * 1.5), int32_t(400 * 1.5)});
  focus.script({err("no accessibility bus")});
  fly_courier(app, "land", std::nullopt);
  auto all = flights.flights();
  ASSERT_EQ(all.size(), 1u);
  // The dive of a "land" flight without destination, from the page's
  // (1380, 220) to its (1500, 400), laid over the monitor at 1.5.
  const FlightPlan& p = all[0];
  EXPECT_EQ(p.from, (ScreenPoint{1920 + 1380 * 1.5, 220 * 1.5}));
  EXPECT_EQ(p.to, (ScreenPoint{1920 + 1500 * 1.5, 400 * 1.5}));
  EXPECT_EQ(p.duration_ms, 520u);
  EXPECT_EQ(p.scale, 1.5);
  EXPECT_EQ(p.beat, ArrivalBeat::Letter);
  EXPECT_FALSE(page_flew());
  // Without a note the overlay stays parked: only the platform's bird shows.
  EXPECT_EQ(overlay->position, (platform::Point{-30000, -30000}));
  EXPECT_FALSE(snip_flags().courier_out.load());
  // The park comes as before.
  fake.clock.advance(750);
  fake.host.run_posted();
  EXPECT_TRUE(logged(std::string("overlay: eval ") + kIdleHook));

  // "unsure" pops its mark where the flight ends.
  fly_courier(app, "unsure", std::nullopt);
  EXPECT_EQ(flights.flights().back().beat, ArrivalBeat::Unsure);
}

TEST_F(NativeFlightTest, ANoteShowsBesideTheReleaseAndGoesAfterItsTime) {
  hold_frame(1920, 0, 2880, 1620);
  overlay->scale = 1.5;
  overlay->size = {1920, 1080};
  set_release_point({int32_t(1920 + 1500 * 1.5), int32_t(400 * 1.5)});
  fly_and_note(app, "coop", std::nullopt, std::string("kept in the Coop"));
  EXPECT_EQ(flights.flights().size(), 1u);
  auto n = flights.note();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, "kept in the Coop");
  // The page's anchor (1514, 354), on the monitor at 1.5.
  EXPECT_EQ(n->anchor, (ScreenPoint{1920 + 1514 * 1.5, 354 * 1.5}));
  EXPECT_EQ(n->area, (platform::Rect{1920, 0, 2880, 1620}));
  EXPECT_EQ(n->scale, 1.5);
  // Neither the page nor the overlay is asked for anything.
  EXPECT_FALSE(page_flew());
  for (const auto& e : evals(overlay)) EXPECT_EQ(e.find("__tarvoNote"), std::string::npos);
  EXPECT_EQ(overlay->position, (platform::Point{-30000, -30000}));
  fake.clock.advance(kNoteShowMs - 1);
  EXPECT_TRUE(flights.note());
  fake.clock.advance(1);
  EXPECT_FALSE(flights.note());

  // A release by the corner keeps the anchor 24 and 30 page pixels inside.
  set_release_point({1920, 0});
  show_note_and_hold(app, "again");
  EXPECT_EQ(flights.note()->anchor, (ScreenPoint{1920 + 24 * 1.5, 30 * 1.5}));
}

TEST_F(NativeFlightTest, ANoteThePlatformCannotShowGoesToThePage) {
  hold_frame(0, 0, 1920, 1080);
  flights.fail_next();
  ::testing::internal::CaptureStderr();
  show_note_and_hold(app, "kept in the Coop");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the note shows on the page instead"), std::string::npos) << err;
  EXPECT_EQ(evals(overlay).back(),
            R"(window.__tarvoNote && window.__tarvoNote("kept in the Coop"))");
  EXPECT_EQ(overlay->position, (platform::Point{0, 0}));
}

TEST(NotePlace, UpAndRightOfTheAnchorKeptInside) {
  struct Case {
    ScreenPoint anchor;
    double scale;
    int w;
    platform::Point want;
  } cases[] = {
      {{500, 300}, 1, 200, {518, 244}},
      {{1800, 300}, 1, 200, {1712, 244}},  // kept 8 inside the right edge
      {{500, 40}, 1, 200, {518, 8}},       // and the top
      {{500, 300}, 2, 200, {536, 188}},
  };
  for (const Case& c : cases) {
    platform::NotePlan n{"a note", c.anchor, {0, 0, 1920, 1080}, c.scale, kNoteShowMs};
    EXPECT_EQ(platform::note_place(n, c.w, 26), c.want) << c.anchor.x << "," << c.anchor.y;
  }
  platform::NotePlan off{"a note", {2100, 300}, {1920, 0, 1920, 1080}, 1, kNoteShowMs};
  EXPECT_EQ(platform::note_place(off, 100, 26), (platform::Point{2118, 244}));
}

TEST_F(NativeFlightTest, WithoutThePlatformsBirdThePageFlies) {
  struct Case {
    bool available;
    bool fails;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    hold_frame(0, 0, 1920, 1080);
    overlay->position = {-30000, -30000};
    flights.set_available(c.available);
    if (c.fails) flights.fail_next();
    ::testing::internal::CaptureStderr();
    fly_courier(app, "coop", std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(page_flew()) << c.available;
    EXPECT_EQ(overlay->position, (platform::Point{0, 0})) << c.available;
    EXPECT_EQ(err.find("flies on the page instead") != std::string::npos, c.fails) << err;
    EXPECT_TRUE(flights.flights().empty());
  }
}

TEST_F(NativeFlightTest, TheNextSnipAndEscEndTheFlightAtOnce) {
  cut({100, 100}, {400, 300});
  ASSERT_TRUE(flights.flying());
  fake.log.clear();
  press(500, 500);
  begin_snip(app, "mouse");
  EXPECT_FALSE(flights.flying());
  // Before the capture: the courier of the last snip is not in the frame.
  auto log = fake.log.entries();
  auto stop = std::find(log.begin(), log.end(), "flight-layer stop");
  auto shown = std::find_if(log.begin(), log.end(), [](const std::string& e) {
    return e.rfind("frozen-layer show", 0) == 0;
  });
  EXPECT_LT(stop, shown);
  release(600, 600);
  fake.clock.advance(kCoopBurstMs);  // no burst: this one flies too
  finish_cut(app);
  ASSERT_TRUE(flights.flying());
  show_note_and_hold(app, "kept in the Coop");
  dismiss_overlay(app);
  EXPECT_FALSE(flights.flying());
  EXPECT_FALSE(flights.note());
}

TEST_F(NativeFlightTest, AKeyboardCropSetsOffWhereThePointerWasLetGo) {
  pointer.cursor = platform::Point{10, 10};
  begin_snip(app, "keyboard");
  fake.host.run_posted();
  pointer.cursor = platform::Point{1500, 400};
  ASSERT_TRUE(commit_crop(app, 100, 100, 300, 200));
  ASSERT_FALSE(flights.flights().empty());
  // Every flight with a destination sets off 18 right of and 40 above it.
  EXPECT_EQ(flights.flights()[0].from, (ScreenPoint{1518, 360}));
}

}  // namespace
}  // namespace tarvo::capture
