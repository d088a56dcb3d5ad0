#include "capture/follow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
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

// Where the platform can draw the bird, the program flies it on its own
// ticks and draws it on the follow layer.
class NativeBirdTest : public FollowTest {
 protected:
  NativeBirdTest() {
    follow_layer.set_available(true);
    pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true)};
    pointer.cursor = Point{500, 500};
  }

  bool bird_up() const { return follow_layer.shown().has_value(); }
  std::optional<platform::FollowBird> bird() const {
    auto f = follow_layer.shown();
    return f ? f->bird : std::nullopt;
  }
  // The centre of the bird on screen.
  Point centre() const {
    auto b = bird();
    EXPECT_TRUE(b);
    return b ? Point{b->at.x + int32_t(b->size / 2), b->at.y + int32_t(b->size / 2)} : Point{};
  }
  // Runs the clock on a frame at a time, as the ticker would see it.
  void run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 4) {
      fake.clock.advance(4);
      fake.host.run_posted();
    }
  }
  // The pointer moved by hand from where it is to `to` over ms.
  void move(Point to, uint64_t ms) {
    Point from = *pointer.cursor;
    for (uint64_t t = 16; t <= ms; t += 16) {
      double k = double(t) / double(ms);
      pointer.move_to(
          Point{int32_t(from.x + (to.x - from.x) * k), int32_t(from.y + (to.y - from.y) * k)});
      run(16);
    }
    pointer.move_to(to);
  }
  size_t draws() const { return follow_layer.drawn().size(); }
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
    EXPECT_EQ(bird_up(), c.layer && c.available);
    follow_stop(app);
  }
}

// The page paints nothing of a bird the platform draws: a cut taken after
// it has no picture of the page to renew (a whole screen at 4K, which holds
// up the count card).
TEST_F(NativeBirdTest, ABirdThePlatformDrawsLeavesThePagesPictureBlank) {
  struct Case {
    const char* name;
    bool available, renewed;
  } cases[] = {{"the platform draws it", true, false}, {"the page draws it", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    follow_layer.set_available(c.available);
    clear_overlay_picture(*overlay);  // what the page showed before
    follow_start(app, "summon");
    fake.log.clear();
    clear_overlay_picture(*overlay, true);
    EXPECT_EQ(logged("overlay: clear_picture then paint"), c.renewed);
    follow_stop(app);
    settle();
  }
}

TEST_F(NativeBirdTest, TheFirstFrameLandsInScreenPixelsOfTheOverlaysMonitor) {
  // A 1.5-scale monitor right of the first, a little lower.
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(1920, 100, 2880, 1620, false)};
  pointer.cursor = Point{2500, 600};
  overlay->scale = 1.5;
  arm_session(true);
  uint64_t armed_at = *app.state<perch::SessionState>().lock()->last_activity_ms;
  follow_start(app, "summon");
  ASSERT_EQ(overlay->position, (Point{1920, 100}));
  auto f = follow_layer.shown();
  ASSERT_TRUE(f && f->bird && f->pill);
  // Seeded above right of the pointer, (386.7, 333.3) in the page's pixels:
  // its centre 16 right and 30 up of it, the 39-pixel square around that.
  EXPECT_EQ(f->bird->at, (Point{2505, 536}));
  EXPECT_EQ(f->bird->size, 39u);
  EXPECT_TRUE(f->bird->mirrored);  // it starts facing left
  EXPECT_LT(f->bird->frame, 5u);
  EXPECT_DOUBLE_EQ(f->bird->opacity, 1);
  // The paper halo, in device pixels.
  ASSERT_TRUE(f->bird->glow);
  EXPECT_EQ(f->bird->glow->color, (platform::Rgba{255, 253, 248, 255}));
  EXPECT_DOUBLE_EQ(f->bird->glow->blur, 2.25);
  EXPECT_DOUBLE_EQ(f->bird->glow->brightness, 1);
  // The coaching pill, not typed yet, 12 right and 30 up of the bird.
  EXPECT_EQ(f->pill->text, "");
  EXPECT_EQ(f->pill->at, (Point{2542, 510}));
  EXPECT_DOUBLE_EQ(f->pill->scale, 1.5);
  // Nothing of it outside the overlay, as nothing of the page shows there.
  EXPECT_EQ(f->clip, (platform::Rect{1920, 100, 2880, 1620}));
  // The pill is typed two characters at a time, then goes after 3.6 s.
  run(1000);
  std::vector<std::string> typed;
  for (const platform::FollowFrame& d : follow_layer.drawn())
    if (d.pill && (typed.empty() || typed.back() != d.pill->text)) typed.push_back(d.pill->text);
  ASSERT_GE(typed.size(), 4u);
  EXPECT_EQ(typed[1], "ho");
  EXPECT_EQ(typed[2], "hold");
  EXPECT_EQ(typed.back(), "hold Ctrl + drag to cut");
  run(2700);
  EXPECT_FALSE(follow_layer.shown()->pill);
  // Flying is not session activity.
  EXPECT_EQ(app.state<perch::SessionState>().lock()->last_activity_ms, armed_at);
}

TEST_F(NativeBirdTest, TheBirdChasesThePointerPerchesBesideItAndDrawsOnlyWhatChanged) {
  // Where the pointer's moves are watched the resting bird sleeps; else it
  // polls the pointer ten times a second. It flies the same either way.
  struct Case {
    const char* name;
    bool watched;
    uint64_t min_reads, max_reads;  // of the pointer over 4 s at rest
  } cases[] = {{"polled", false, 38, 42}, {"moves watched", true, 0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer.motion_wakes = c.watched;
    pointer.cursor = Point{500, 500};
    follow_start(app, "resume");
    EXPECT_EQ(centre(), (Point{516, 470}));
    // Off to the right it turns round, flapping, and catches up.
    move({1200, 500}, 400);
    EXPECT_FALSE(bird()->mirrored);
    std::set<uint32_t> frames;
    for (int i = 0; i < 30; ++i) {
      run(16);
      frames.insert(bird()->frame);
    }
    EXPECT_GE(frames.size(), 3u) << "it flaps";
    run(3000);
    // Perched, wings level, beside the pointer: the anchor trails by its
    // dead band of 22.
    EXPECT_EQ(bird()->frame, 2u);
    EXPECT_FALSE(bird()->mirrored);
    EXPECT_NEAR(centre().x, 1200 - 22 + 16, 9);
    EXPECT_NEAR(centre().y, 470, 9);
    // At rest it only bobs: a draw when it comes to another whole pixel,
    // never the same frame twice.
    size_t before = draws();
    uint64_t reads = pointer.cursor_reads;
    int32_t top = centre().y, bottom = centre().y;
    for (int i = 0; i < 40; ++i) {
      run(100);
      top = std::min(top, centre().y);
      bottom = std::max(bottom, centre().y);
    }
    std::vector<platform::FollowFrame> d = follow_layer.drawn();
    EXPECT_GT(draws() - before, 2u);
    EXPECT_LT(draws() - before, 12u);
    EXPECT_EQ(bottom - top, 2) << "a bob of 1.4 pixels each way";
    for (size_t i = 1; i < d.size(); ++i) EXPECT_NE(d[i], d[i - 1]) << i;
    EXPECT_GE(pointer.cursor_reads - reads, c.min_reads);
    EXPECT_LE(pointer.cursor_reads - reads, c.max_reads);
    EXPECT_EQ(pointer.motion_wake_waiting(), c.watched);
    // A move of the pointer takes up the chase: within a frame where moves
    // are watched, within one look where they are polled.
    Point perched = centre();
    pointer.move_to(Point{600, 500});
    before = draws();
    run(c.watched ? 16 : 116);
    EXPECT_GT(draws(), before);
    run(32);
    EXPECT_LT(centre().x, perched.x);
    EXPECT_TRUE(bird()->mirrored);
    follow_stop(app);
    EXPECT_FALSE(pointer.motion_wake_waiting());
    settle();
  }
}

TEST_F(NativeBirdTest, AfterAQuietWhileItGlidesIntoTheCornerAndSitsThere) {
  struct Case {
    const char* tips;
    bool reminded, watched;
  } cases[] = {{"minimal", false, false},
               {"coach", true, false},
               {"minimal", false, true},
               {"coach", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tips) + (c.watched ? ", moves watched" : ", polled"));
    app.state<settings::SettingsState>().lock()->settings.tip_level = c.tips;
    pointer.motion_wakes = c.watched;
    pointer.cursor = Point{500, 500};
    follow_start(app, "resume");
    run(45'000);
    Point perched = centre();
    run(40);  // the glide begins
    run(300);
    Point mid = centre();
    EXPECT_GT(mid.x, perched.x);
    EXPECT_LT(mid.x, 1863);
    run(500);
    // Its place in the corner: its top-left 70 and 104 in from the corner.
    EXPECT_EQ(centre(), (Point{1863, 989}));
    EXPECT_EQ(bird()->frame, 2u);
    EXPECT_FALSE(bird()->mirrored);
    auto pill = follow_layer.shown()->pill;
    EXPECT_EQ(pill.has_value(), c.reminded);
    EXPECT_NEAR(bird()->opacity, c.reminded ? 0.85 : 0.32, 0.01);
    if (c.reminded) {
      run(1500);
      EXPECT_EQ(follow_layer.shown()->pill->text,
                "still with you — Ctrl+drag snips · the hotkey ends the session");
      // Kept whole on screen by the right edge.
      auto whole = follow_layer.shown()->pill;
      EXPECT_EQ(whole->at.x, int32_t(std::lround(1920 - 8 - follow_layer.pill_width(whole->text))));
      run(4000);
      EXPECT_FALSE(follow_layer.shown()->pill);
      EXPECT_NEAR(bird()->opacity, 0.32, 0.01);
    }
    // There it sits, whatever the pointer does on its monitor.
    size_t before = draws();
    move({900, 700}, 300);
    run(10'000);
    EXPECT_EQ(draws(), before);
    EXPECT_EQ(centre(), (Point{1863, 989}));
    follow_stop(app);
    settle();
  }
}

TEST_F(NativeBirdTest, TheReturningBirdReopensTheGateWithAGlowOnceItLands) {
  arm_session(true);
  h.cut_gate_open = false;
  follow_start(app, "return");
  // It comes in from above right.
  EXPECT_NEAR(centre().x, 500 + 16 + 78, 2);
  EXPECT_NEAR(centre().y, 500 - 30 - 56, 2);
  EXPECT_FALSE(h.cut_gate_open.load());
  double brightest = 1;
  for (int i = 0; i < 100 && brightest == 1; ++i) {
    run(16);
    brightest = std::max(brightest, bird()->glow->brightness);
  }
  EXPECT_TRUE(h.cut_gate_open.load());
  run(200);
  EXPECT_GT(bird()->glow->brightness, 1.05);
  EXPECT_LT(bird()->glow->color.g, 245) << "gold";
  EXPECT_LT(bird()->glow->color.b, 200);
  run(400);
  EXPECT_DOUBLE_EQ(bird()->glow->brightness, 1);
}

TEST_F(NativeBirdTest, ANudgeShowsItsPillAndARedGlow) {
  follow_start(app, "resume");
  run(2000);
  size_t evals_before = evals(overlay).size();
  follow_nudge(app);
  run(100);
  EXPECT_EQ(follow_layer.shown()->pill->text, "one sec…");
  EXPECT_LT(bird()->glow->color.g, 200) << "red";
  run(1100);
  EXPECT_FALSE(follow_layer.shown()->pill);
  EXPECT_EQ(bird()->glow->color.g, 253);
  EXPECT_EQ(evals(overlay).size(), evals_before) << "the page is not asked";
}

TEST_F(NativeBirdTest, TheBirdGoesAndStaysAwayUntilItsNextStart) {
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
    run(100);
    ASSERT_TRUE(bird_up());
    c.end();
    settle();
    EXPECT_FALSE(bird_up());
    snip_flags().snipping = false;
    pointer.cursor = Point{800, 600};
    run(1000);
    EXPECT_FALSE(bird_up());
    EXPECT_EQ(fake.clock.pending_timers(), 0u) << "no ticks";
    pointer.cursor = Point{500, 500};
  }
  // The next start brings it back.
  arm_session(true);
  follow_start(app, "resume");
  EXPECT_TRUE(bird_up());
}

TEST_F(NativeBirdTest, OnAnotherMonitorTheBirdHidesAndHopsThere) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(1920, 0, 1920, 1080, false)};
  arm_session(true);
  follow_start(app, "resume");
  pointer.cursor = Point{2500, 500};
  std::string out = settle();
  ::testing::internal::CaptureStdout();
  run(16);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tarvo follow_start(resume)"), std::string::npos) << out;
  EXPECT_EQ(overlay->position, (Point{1920, 0}));
  EXPECT_EQ(centre(), (Point{2516, 470}));
}

}  // namespace
}  // namespace tarvo::capture
