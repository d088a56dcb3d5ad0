#include "capture/follow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/housekeeping.h"
#include "capture/overlay_control.h"
#include "capture/road_fixture.h"
#include "capture/snip.h"
#include "pen/pen_hold.h"
#include "perch/session.h"
#include "perch/session_state.h"
#include "settings/mouse_hook.h"

namespace tarvo::capture {
namespace {

using platform::MouseButton;
using platform::MouseEvent;
using platform::Point;
using platform::fake::FakePointer;
using testing::RoadTest;

constexpr const char* kFollowStop = "window.__tarvoFollowStop && window.__tarvoFollowStop()";
constexpr const char* kFollowNudge = "window.__tarvoFollowNudge && window.__tarvoFollowNudge()";

std::string follow_hook(const std::string& kind, bool native = false) {
  return "window.__tarvoFollowStart && window.__tarvoFollowStart(\"" + kind + "\"" +
         (native ? ", true" : "") + ")";
}

// A frame as the page sends it: the bird's centre at (x, y) in its pixels.
std::string draw_args(double x, double y, const std::string& pill = "null") {
  return R"({"bird":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
         R"(,"size":26,"mirrored":true,"frame":3,"opacity":0.5,)"
         R"("glow":{"r":255,"g":215,"b":106,"a":1,"blur":7,"brightness":1.4}},"pill":)" +
         pill + "}";
}

class FollowTest : public RoadTest {
 public:
  using RoadTest::arm_session;
  settings::MouseHookShared& h = settings::mouse_hook_shared();

 protected:
  size_t follow_starts(const std::string& kind) {
    size_t n = 0;
    for (const std::string& s : evals(overlay)) n += s == follow_hook(kind);
    return n;
  }
  // Runs what timers and hooks posted, and answers what it printed.
  std::string settle() {
    ::testing::internal::CaptureStdout();
    fake.host.run_posted();
    return ::testing::internal::GetCapturedStdout();
  }
  std::string after(uint64_t ms) {
    fake.clock.advance(ms);
    return settle();
  }
};

TEST_F(FollowTest, EachKindLaysTheBirdAndOnlyReturnLeavesTheGate) {
  struct Case {
    const char* kind;
    bool overlay_exists;
    bool gate_after;
  } cases[] = {
      {"summon", true, true},  {"resume", true, true},  {"return", true, false},
      {"summon", false, true}, {"resume", false, true}, {"return", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.overlay_exists ? "" : " without an overlay"));
    h.cut_gate_open = false;
    fake.host.failing_builds.clear();
    if (!c.overlay_exists) {
      // A second host without the overlay window.
      platform::fake::FakePlatform bare{dir.str()};
      platform::Platform p = bare.platform();
      p.pointer = &pointer;
      app::App other{p};
      follow_start(other, c.kind);
      EXPECT_EQ(h.cut_gate_open.load(), c.gate_after);
      continue;
    }
    overlay->position = {-30000, -30000};
    follow_start(app, c.kind);
    EXPECT_EQ(h.cut_gate_open.load(), c.gate_after);
    EXPECT_EQ(overlay->position, (Point{0, 0}));
    EXPECT_EQ(overlay->size, (platform::LogicalSize{1920, 1080}));
    EXPECT_TRUE(overlay->ignore_cursor);
    EXPECT_FALSE(overlay->focused);
    EXPECT_EQ(evals(overlay).back(), follow_hook(c.kind));
    EXPECT_TRUE(follow_flags().following.load());
  }
}

TEST_F(FollowTest, TheBirdGoesToTheMonitorHoldingTheCursor) {
  struct Case {
    const char* name;
    std::optional<Point> cursor;
    bool second_is_primary;
    std::optional<Point> laid_at;
  } cases[] = {
      {"inside the first", Point{1919, 500}, false, Point{0, 0}},
      // The right edge belongs to the next monitor.
      {"on the first's right edge", Point{1920, 10}, false, Point{1920, 0}},
      {"off every monitor: the primary", Point{9000, 9000}, true, Point{1920, 0}},
      {"off every monitor, no primary", Point{9000, 9000}, false, std::nullopt},
      {"the cursor cannot be read", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, false),
                            FakePointer::monitor(1920, 0, 1280, 1024, c.second_is_primary)};
    pointer.cursor = c.cursor;
    overlay->position = {-30000, -30000};
    size_t before = evals(overlay).size();
    follow_start(app, "resume");
    EXPECT_TRUE(h.cut_gate_open.load());
    if (!c.laid_at) {
      EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
      EXPECT_EQ(evals(overlay).size(), before);
      continue;
    }
    EXPECT_EQ(overlay->position, *c.laid_at);
    EXPECT_EQ(overlay->size.width, c.laid_at->x == 0 ? 1920 : 1280);
  }
}

TEST_F(FollowTest, AFailedLayingSkipsTheHook) {
  overlay->failing = {"set_size"};
  follow_start(app, "summon");
  EXPECT_EQ(follow_starts("summon"), 0u);
  EXPECT_TRUE(h.cut_gate_open.load());
}

TEST_F(FollowTest, StopParksTheBirdClickThroughAndNudgeTellsThePage) {
  follow_start(app, "summon");
  overlay->ignore_cursor = false;
  ::testing::internal::CaptureStdout();
  follow_stop(app);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Tarvo follow_stop"), std::string::npos);
  EXPECT_EQ(evals(overlay).back(), kFollowStop);
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
  EXPECT_TRUE(overlay->ignore_cursor);
  EXPECT_FALSE(follow_flags().following.load());
  follow_nudge(app);
  EXPECT_EQ(evals(overlay).back(), kFollowNudge);
}

TEST_F(FollowTest, TheDelayedStartFiresAfter900msUnlessSomethingNewerCame) {
  struct Case {
    const char* name;
    const char* kind;
    void (*meanwhile)(FollowTest&);
    bool fires;
  } cases[] = {
      {"return", "return", [](FollowTest&) {}, true},
      {"resume", "resume", [](FollowTest&) {}, true},
      {"a newer snip", "return", [](FollowTest&) { snip_flags().generation.fetch_add(1); }, false},
      {"a snip on screen", "resume", [](FollowTest&) { snip_flags().snipping = true; }, false},
      {"the session ended", "return", [](FollowTest& t) { t.arm_session(false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arm_session(true);
    snip_flags().snipping = false;
    h.cut_gate_open = false;
    size_t before = follow_starts(c.kind);
    schedule_follow_start(app, c.kind);
    c.meanwhile(*this);
    after(899);
    EXPECT_EQ(follow_starts(c.kind), before);
    after(1);
    EXPECT_EQ(follow_starts(c.kind), before + (c.fires ? 1 : 0));
    EXPECT_EQ(h.cut_gate_open.load(), c.fires && std::string(c.kind) == "resume");
  }
}

TEST_F(FollowTest, AStrandedGateIsRescuedOnTheSecondTickInARow) {
  arm_session(true);
  h.cut_gate_open = false;
  std::string out = settle();
  rescue_cut_gate(app);  // first stranded tick: only counted
  EXPECT_FALSE(h.cut_gate_open.load());
  // A tick that finds the pen holding a snip starts the count again.
  app.state<pen::PenState>().lock()->held = pen::PenHold{};
  rescue_cut_gate(app);
  app.state<pen::PenState>().lock()->held.reset();
  rescue_cut_gate(app);
  EXPECT_FALSE(h.cut_gate_open.load());
  EXPECT_EQ(follow_starts("resume"), 0u);
  ::testing::internal::CaptureStdout();
  rescue_cut_gate(app);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tarvo: the cut gate stranded closed — rescuing the bird"), std::string::npos);
  EXPECT_TRUE(h.cut_gate_open.load());
  EXPECT_EQ(follow_starts("resume"), 1u);
  EXPECT_EQ(follow_flags().cut_gate_misses.load(), 0u);
}

TEST_F(FollowTest, NothingIsStrandedWhileSomethingIsInFlight) {
  struct Case {
    const char* name;
    void (*set)(FollowTest&);
  } cases[] = {
      {"no session", [](FollowTest& t) { t.arm_session(false); }},
      {"the gate is open", [](FollowTest& t) { t.h.cut_gate_open = true; }},
      {"a snip on screen", [](FollowTest&) { snip_flags().snipping = true; }},
      {"the snip surface is shown", [](FollowTest&) { snip_flags().overlay_shown = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arm_session(true);
    h.cut_gate_open = false;
    snip_flags().snipping = false;
    snip_flags().overlay_shown = false;
    c.set(*this);
    for (int i = 0; i < 3; ++i) rescue_cut_gate(app);
    EXPECT_EQ(follow_starts("resume"), 0u);
    EXPECT_EQ(follow_flags().cut_gate_misses.load(), 0u);
  }
}

TEST_F(FollowTest, TheHousekeepingTickRescuesWithinTwoTicks) {
  arm_session(true);
  h.cut_gate_open = false;
  app::start_housekeeping_ticker(app);
  after(3000);
  EXPECT_FALSE(h.cut_gate_open.load());
  std::string out = after(3000);
  EXPECT_TRUE(h.cut_gate_open.load()) << out;
  EXPECT_NE(out.find("rescuing the bird"), std::string::npos);
}

TEST_F(FollowTest, ReadyAndHopFromThePage) {
  // Outside a session neither does anything.
  EXPECT_EQ(fake.host.call("overlay", "follow_ready").json, "null");
  EXPECT_EQ(fake.host.call("overlay", "follow_hop").json, "null");
  EXPECT_FALSE(h.cut_gate_open.load());
  EXPECT_EQ(follow_starts("resume"), 0u);

  arm_session(true);
  uint64_t armed_at = *app.state<perch::SessionState>().lock()->last_activity_ms;
  fake.clock.advance(10'000);
  snip_flags().snipping = true;  // a snip on screen: no hop
  EXPECT_TRUE(fake.host.call("overlay", "follow_hop").resolved);
  EXPECT_EQ(follow_starts("resume"), 0u);
  snip_flags().snipping = false;
  EXPECT_TRUE(fake.host.call("overlay", "follow_hop").resolved);
  EXPECT_EQ(follow_starts("resume"), 1u);
  h.cut_gate_open = false;
  EXPECT_TRUE(fake.host.call("overlay", "follow_ready").resolved);
  EXPECT_TRUE(h.cut_gate_open.load());
  // Neither counts as session activity.
  EXPECT_EQ(app.state<perch::SessionState>().lock()->last_activity_ms, armed_at);
}

// The session's Ctrl+drag through the real hook procedure and snip road.
class GateTest : public FollowTest {
 protected:
  GateTest() { h.hook_app_handle = &app; }
  ~GateTest() override { h.hook_app_handle = nullptr; }

  bool ctrl(MouseEvent::Kind kind, Point p) {
    MouseEvent e;
    e.kind = kind;
    e.button = MouseButton::Left;
    e.pos = p;
    e.mods = platform::kModCtrl;
    return settings::mouse_hook_proc(e);
  }
};

TEST_F(GateTest, TheGateClosesForACutAndOpensWhenTheBirdIsBack) {
  arm_session(true);
  h.hook_session_armed = true;
  h.cut_gate_open = true;
  EXPECT_TRUE(ctrl(MouseEvent::Kind::Down, {100, 100}));
  settle();  // begin_snip
  EXPECT_TRUE(snipping());
  EXPECT_FALSE(h.cut_gate_open.load());
  ctrl(MouseEvent::Kind::Move, {400, 300});
  EXPECT_TRUE(ctrl(MouseEvent::Kind::Up, {400, 300}));
  settle();  // finish_cut: the pen holds the cut for its countdown
  EXPECT_EQ(waiting(), 0u);
  EXPECT_TRUE(h.cut_gate_open.load());  // a new cut may start during the count
  h.cut_gate_open = false;
  // A press while the gate is shut is swallowed and only nudges the bird.
  EXPECT_TRUE(ctrl(MouseEvent::Kind::Down, {500, 500}));
  settle();
  EXPECT_EQ(evals(overlay).back(), kFollowNudge);
  EXPECT_EQ(h.drag_state.load(), settings::kDragIdle);
  EXPECT_FALSE(snipping());
  ctrl(MouseEvent::Kind::Up, {500, 500});
  after(4200);  // the countdown's GO: delivered and flown
  EXPECT_EQ(waiting(), 1u);
  // 0.9 s after it the bird glides back; the gate stays as it was.
  after(900);
  EXPECT_EQ(follow_starts("return"), 1u);
  EXPECT_FALSE(h.cut_gate_open.load());
  // It has landed: the page says so and the next press cuts.
  EXPECT_TRUE(fake.host.call("overlay", "follow_ready").resolved);
  EXPECT_TRUE(h.cut_gate_open.load());
  EXPECT_TRUE(ctrl(MouseEvent::Kind::Down, {200, 200}));
  settle();
  EXPECT_TRUE(snipping());
  EXPECT_FALSE(h.cut_gate_open.load());
}

TEST_F(FollowTest, ANoteDoesNotParkTheReturnedBird) {
  arm_session(true);
  fly_and_note(app, "coop", std::nullopt, std::string("kept in the Coop"));
  schedule_follow_start(app, "return");
  after(900);
  ASSERT_EQ(follow_starts("return"), 1u);
  EXPECT_EQ(overlay->position, (Point{0, 0}));
  std::string out = after(1700);  // 2.6 s after the note
  EXPECT_EQ(out.find("Tarvo park_overlay(note-hold)"), std::string::npos) << out;
  EXPECT_EQ(overlay->position, (Point{0, 0}));
  // Once the bird has stopped, a note's hold parks the overlay again.
  follow_stop(app);
  fly_and_note(app, "coop", std::nullopt, std::string("kept in the Coop"));
  out = after(2600);
  EXPECT_NE(out.find("Tarvo park_overlay(note-hold)"), std::string::npos) << out;
}

// Where the platform can draw the bird, the page leaves it to the follow
// layer and hands it each frame.
class NativeBirdTest : public FollowTest {
 protected:
  NativeBirdTest() { follow_layer.set_available(true); }

  platform::fake::FakeAnswer draw(const std::string& args) {
    return fake.host.call("overlay", "follow_draw", args);
  }
  bool bird_up() const { return follow_layer.shown().has_value(); }
};

TEST_F(NativeBirdTest, ThePageLeavesTheBirdToThePlatformOnlyWhereItCanDraw) {
  struct Case {
    const char* name;
    bool layer, available;
  } cases[] = {{"no layer", false, false},
               {"a layer that cannot draw here", true, false},
               {"a layer that can", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.platform().follow_layer = c.layer ? &follow_layer : nullptr;
    follow_layer.set_available(c.available);
    follow_start(app, "summon");
    EXPECT_EQ(evals(overlay).back(), follow_hook("summon", c.layer && c.available));
  }
}

TEST_F(NativeBirdTest, AFrameLandsInScreenPixelsOfTheOverlaysMonitor) {
  // A 1.5-scale monitor right of the first, a little lower.
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(1920, 100, 2880, 1620, false)};
  pointer.cursor = Point{2500, 600};
  overlay->scale = 1.5;
  arm_session(true);
  uint64_t armed_at = *app.state<perch::SessionState>().lock()->last_activity_ms;
  follow_start(app, "resume");
  ASSERT_EQ(overlay->position, (Point{1920, 100}));
  fake.clock.advance(5000);
  auto a = draw(draw_args(101, 51, R"({"text":"one sec…","x":112,"y":20})"));
  ASSERT_TRUE(a.resolved) << a.error;
  auto f = follow_layer.shown();
  ASSERT_TRUE(f && f->bird && f->pill);
  // The centre at 1920 + 101 × 1.5, 100 + 51 × 1.5; the 39-pixel square
  // around it.
  EXPECT_EQ(f->bird->at, (Point{2052, 157}));
  EXPECT_EQ(f->bird->size, 39u);
  EXPECT_TRUE(f->bird->mirrored);
  EXPECT_EQ(f->bird->frame, 3u);
  EXPECT_DOUBLE_EQ(f->bird->opacity, 0.5);
  ASSERT_TRUE(f->bird->glow);
  EXPECT_EQ(f->bird->glow->color, (platform::Rgba{255, 215, 106, 255}));
  EXPECT_DOUBLE_EQ(f->bird->glow->blur, 10.5);
  EXPECT_DOUBLE_EQ(f->bird->glow->brightness, 1.4);
  EXPECT_EQ(f->pill->text, "one sec…");
  EXPECT_EQ(f->pill->at, (Point{2088, 130}));
  EXPECT_DOUBLE_EQ(f->pill->scale, 1.5);
  // Nothing of it outside the overlay, as nothing of the page shows there.
  EXPECT_EQ(f->clip, (platform::Rect{1920, 100, 2880, 1620}));
  // Hidden parts are hidden; drawing is not session activity.
  ASSERT_TRUE(draw(R"({"bird":null,"pill":null})").resolved);
  EXPECT_FALSE(bird_up());
  EXPECT_EQ(app.state<perch::SessionState>().lock()->last_activity_ms, armed_at);
}

TEST_F(NativeBirdTest, AFrameThatCannotBeDrawnIsRefused) {
  struct Case {
    const char* name;
    std::string args;
    const char* error;
  } cases[] = {
      {"no such frame",
       R"({"bird":{"x":1,"y":1,"size":26,"mirrored":false,"frame":7,"opacity":1}})",
       "the flight strip has no frame 7"},
      {"a bird of no size",
       R"({"bird":{"x":1,"y":1,"size":0,"mirrored":false,"frame":0,"opacity":1}})",
       "a follow bird of 0 px is not drawn"},
      {"a bird without a place",
       R"({"bird":{"y":1,"size":26,"mirrored":false,"frame":0,"opacity":1}})",
       "invalid args `bird.x` for command `follow_draw`: command follow_draw missing required key "
       "bird.x"},
      {"a glow that is not a record",
       R"({"bird":{"x":1,"y":1,"size":26,"mirrored":false,"frame":0,"opacity":1,"glow":"gold"}})",
       "invalid args `bird.glow` for command `follow_draw`: invalid type: string \"gold\", "
       "expected "
       "a map"},
      {"a pill at a place that is not a number", R"({"pill":{"text":"hi","x":"1","y":2}})",
       "invalid args `pill.x` for command `follow_draw`: invalid type: string \"1\", expected f64"},
  };
  follow_start(app, "resume");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = draw(c.args);
    EXPECT_FALSE(a.resolved);
    EXPECT_EQ(a.error, c.error);
    EXPECT_FALSE(bird_up());
  }
  // Without a layer that can draw, nothing is drawn either.
  follow_layer.set_available(false);
  EXPECT_FALSE(draw(draw_args(10, 10)).resolved);
  EXPECT_FALSE(bird_up());
}

TEST_F(NativeBirdTest, TheBirdGoesWhereverThePageStopsDrivingIt) {
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"the bird stops", [this] { follow_stop(app); }},
      {"the session ends", [this] { perch::disarm_session(app); }},
      {"a snip starts",
       [this] {
         press(300, 300);
         begin_snip(app, "mouse");
       }},
      {"the pen catches the cut",
       [this] {
         app.state<pen::PenState>().lock()->held = pen::PenHold{};
         EXPECT_TRUE(pen::pen_catch(app));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snip_flags().snipping = false;
    app.state<pen::PenState>().lock()->held.reset();
    arm_session(true);
    follow_start(app, "resume");
    ASSERT_TRUE(draw(draw_args(200, 200)).resolved);
    ASSERT_TRUE(bird_up());
    c.end();
    settle();
    EXPECT_FALSE(bird_up());
    // A frame the page sent before it heard of it does not bring it back.
    EXPECT_TRUE(draw(draw_args(210, 200)).resolved);
    EXPECT_FALSE(bird_up());
  }
}

TEST_F(NativeBirdTest, ABirdNoLongerDrawnGoesAfter300msWithoutAWord) {
  follow_start(app, "resume");
  ASSERT_TRUE(draw(draw_args(200, 200)).resolved);
  ::testing::internal::CaptureStderr();
  after(200);
  ASSERT_TRUE(draw(draw_args(202, 200)).resolved);  // the page goes on
  after(200);
  EXPECT_TRUE(bird_up());
  after(99);
  EXPECT_TRUE(bird_up());
  after(1);  // 300 ms since the last frame
  EXPECT_FALSE(bird_up());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The next frame shows it again, and is watched again.
  ASSERT_TRUE(draw(draw_args(204, 200)).resolved);
  EXPECT_TRUE(bird_up());
  after(300);
  EXPECT_FALSE(bird_up());
}

TEST_F(NativeBirdTest, ABirdAtRestIsKeptUpUntilThePointerMovesOrItsTimeComes) {
  constexpr const char* kWake = "window.__tarvoFollowWake && window.__tarvoFollowWake()";
  struct Case {
    const char* name;
    bool follow_pointer;
    double wake_in_ms;
    std::optional<Point> cursor_at_1s;  // where the pointer goes 1 s in
    bool newer_frame;                   // the page draws again meanwhile
    std::optional<uint64_t> woken_by;   // the tick, in ms after the rest began
  } cases[] = {
      {"perched: the pointer moves a pixel", true, 60000, Point{501, 500}, false, 1000},
      {"perched: nothing moves", true, 60000, std::nullopt, false, std::nullopt},
      {"perched: its time comes", true, 1500, std::nullopt, false, 1500},
      {"in the corner: a move on the monitor", false, 60000, Point{900, 700}, false, std::nullopt},
      {"in the corner: the pointer leaves the monitor", false, 60000, Point{2500, 700}, false,
       1000},
      {"a newer frame ends the rest without a word", true, 60000, Point{900, 700}, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true)};
    pointer.cursor = Point{500, 500};
    follow_start(app, "resume");
    ASSERT_TRUE(draw(draw_args(516, 470)).resolved);
    Point base = follow_layer.shown()->bird->at;
    auto wakes = [&] {
      size_t n = 0;
      for (const std::string& s : evals(overlay)) n += s == kWake;
      return n;
    };
    size_t before = wakes();
    auto a =
        fake.host.call("overlay", "follow_rest",
                       R"({"wake_in_ms":)" + std::to_string(c.wake_in_ms) +
                           R"(,"follow_pointer":)" + (c.follow_pointer ? "true" : "false") + "}");
    ASSERT_TRUE(a.resolved) << a.error;
    std::optional<uint64_t> woken;
    bool bobbed = false;
    for (uint64_t t = 100; t <= 3000 && !woken; t += 100) {
      if (t == 1000 && c.cursor_at_1s) pointer.cursor = c.cursor_at_1s;
      if (t == 900 && c.newer_frame) {
        ASSERT_TRUE(draw(draw_args(520, 470)).resolved);
      }
      after(100);
      if (wakes() > before) woken = t;
      if (auto f = follow_layer.shown(); f && f->bird && f->bird->at != base) bobbed = true;
      // Kept up all along: the watchdog leaves it.
      if (!woken && !(c.newer_frame && t >= 900)) {
        EXPECT_TRUE(bird_up()) << t;
      }
    }
    EXPECT_EQ(woken, c.woken_by);
    EXPECT_EQ(bobbed, c.follow_pointer) << "a perched bird bobs, the one in the corner sits";
    EXPECT_EQ(wakes() - before, woken ? 1u : 0u) << "woken once";
    follow_stop(app);
    settle();
  }
}

}  // namespace
}  // namespace tarvo::capture
