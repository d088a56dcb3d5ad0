#include "capture/snip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "capture/overlay_control.h"
#include "capture/road_fixture.h"
#include "capture/screen.h"
#include "platform/fake/fake_foreground.h"
#include "settings/mouse_hook.h"
#include "support/case_name.h"
#include "support/read_file.h"
#include "util/jpeg.h"
#include "util/png.h"

namespace tarvo::capture {
namespace {

// Past the few seconds a snip's frame is kept after it ends.
constexpr uint64_t kPastFrameHold = 3000;

using platform::CourierPill;
using platform::Point;
using platform::Rect;
using platform::fake::FakePointer;
using platform::fake::FakeScreen;
using testing::RoadTest;

class SnipTest : public RoadTest {
 protected:
  // A trigger press at the point, and the snip start it posts.
  void start_at(int32_t x, int32_t y) {
    press(x, y);
    begin_snip(app, "mouse");
  }
  // Runs the freeze thread's work and what it posts.
  void settle() { fake.host.run_posted(); }

  platform::Image stored_cut() {
    auto img = png::decode_rgba(tarvo::testing::read_file(*last_waiting().image_path));
    EXPECT_TRUE(img) << img.error();
    return img ? *img : platform::Image{};
  }
};

TEST_F(SnipTest, StartFreezesTheMonitorUnderTheCursorUnderTheOverlay) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(-1280, 100, 1280, 720)};
  pointer.cursor = Point{-600, 400};
  start_at(-600, 400);
  EXPECT_TRUE(snipping());
  EXPECT_TRUE(overlay_shown());
  ASSERT_EQ(screen.calls().size(), 1u);
  EXPECT_EQ(screen.calls()[0], (Rect{-1280, 100, 1280, 720}));
  // The overlay and the perch were stashed before the capture.
  auto log = fake.log.entries();
  auto stash = std::find(log.begin(), log.end(), "overlay: set_position -30000,-30000");
  auto perch_stash = std::find(log.begin(), log.end(), "perch: set_position -30000,-30000");
  auto laid = std::find(log.begin(), log.end(), "overlay: set_position -1280,100");
  ASSERT_NE(laid, log.end());
  EXPECT_LT(stash, laid);
  EXPECT_LT(perch_stash, laid);
  EXPECT_TRUE(logged("overlay: set_size 1280x720"));
  EXPECT_TRUE(logged("overlay: raise"));
  EXPECT_FALSE(overlay->ignore_cursor);
  EXPECT_EQ(evals(overlay).back(),
            R"(window.__tarvoShow("mouse", 1280, 720, "your last app", false, true))");
  FrozenFrame f = frame();
  EXPECT_EQ(f.origin_x, -1280);
  EXPECT_EQ(f.origin_y, 100);
  EXPECT_EQ(settings::mouse_hook_shared().freeze_origin_x.load(), -1280);
  // The native layer draws the frame: no backdrop is made for the page.
  settle();
  EXPECT_TRUE(frame().jpeg.empty());
  EXPECT_EQ(fake.host.fetch("tarvo-freeze", "/freeze.jpg?t=1").status, 404);
  EXPECT_EQ(evals(overlay).back(),
            R"(window.__tarvoShow("mouse", 1280, 720, "your last app", false, true))");
}

TEST_F(SnipTest, WithoutTheNativeSurfaceThePageGetsTheHalfSizeBackdrop) {
  layer.set_draws_selection(false);
  start_at(5, 5);
  EXPECT_TRUE(frame().jpeg.empty());
  // Until the encode is done the scheme answers 404; then the half-size JPEG.
  EXPECT_EQ(fake.host.fetch("tarvo-freeze", "/freeze.jpg?t=1").status, 404);
  settle();
  auto answer = fake.host.fetch("tarvo-freeze", "/freeze.jpg?t=1");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "image/jpeg");
  auto jpeg = decode_jpeg(answer.body);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 960u);
  EXPECT_EQ(jpeg->height, 540u);
  EXPECT_EQ(evals(overlay).back(),
            "window.__tarvoBackdrop(\"tarvo-freeze://localhost/freeze.jpg?t=1700000000000\")");
}

TEST_F(SnipTest, ASecondPressWhileSnippingIsDroppedWithItsDrag) {
  start_at(10, 10);
  press(500, 500);
  begin_snip(app, "mouse");
  EXPECT_EQ(screen.calls().size(), 1u);
  EXPECT_FALSE(settings::mouse_hook_shared().gesture_active.load());
  EXPECT_EQ(settings::mouse_hook_shared().drag_state.load(), settings::kDragIdle);
}

TEST_F(SnipTest, OriginAndLabelFollowTheForegroundWindow) {
  add_app_window(1, 100, "C:\\apps\\Slack.exe", {0, 0, 100, 100});
  add_app_window(2, kOwnPid, "C:\\tarvo\\tarvo.exe", {0, 0, 100, 100});
  add_app_window(3, 300, "C:\\Windows\\explorer.exe", {0, 0, 100, 100});
  struct Case {
    const char* name;
    std::optional<platform::WindowId> foreground;
    platform::WindowId last_foreign;  // 0: none yet
    std::optional<platform::WindowId> origin;
    const char* label;
  } cases[] = {
      {"another program in front", 1, 0, 1, "your last app"},
      {"our own window, none before", 2, 0, std::nullopt, "your last app"},
      {"our own window, slack before", 2, 1, 1, "Slack"},
      // Our popup overlay holding the keyboard: X11 names no window.
      {"no foreground window, slack before", std::nullopt, 1, 1, "Slack"},
      {"no foreground window, none before", std::nullopt, 0, std::nullopt, "your last app"},
      {"explorer was last", 1, 3, 1, "the Coop"},
  };
  for (const Case& c : cases) {
    settings::reset_last_foreign_window();
    if (c.last_foreign != 0) settings::foreground_event_callback(app, c.last_foreign);
    windows.set_foreground_window(c.foreground);
    start_at(50, 50);
    EXPECT_EQ(origin_window(), c.origin) << c.name;
    EXPECT_EQ(
        evals(overlay).back(),
        fmt::format("window.__tarvoShow(\"mouse\", 1920, 1080, \"{}\", false, true)", c.label))
        << c.name;
    // The frozen layer's pill names the same destination.
    ASSERT_TRUE(layer.courier()) << c.name;
    EXPECT_EQ(layer.courier()->text, c.label) << c.name;
    idle_overlay(app);
  }
}

// The user's window has been in front since before the program started, so
// no switch was ever seen: the pill still names where the snip goes.
TEST_F(SnipTest, ThePillNamesTheWindowInFrontSinceStartUp) {
  add_app_window(1, 100, "C:\\apps\\Slack.exe", {0, 0, 100, 100});
  add_app_window(3, 300, "C:\\Windows\\explorer.exe", {0, 0, 100, 100});
  platform::fake::FakeForeground tracker{fake.log};
  app.platform().foreground = &tracker;
  struct Case {
    const char* name;
    platform::WindowId at_start;
    bool closed_since;
    const char* label;
  } cases[] = {
      {"slack in front at start", 1, false, "Slack"},
      {"explorer in front at start", 3, false, "the Coop"},
      {"closed since", 1, true, "your last app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::reset_last_foreign_window();
    windows.set_foreground_window(c.at_start);
    settings::foreground_hook_loop(app);
    if (c.closed_since) windows.remove_window(c.at_start);
    // Our popup overlay holds the keyboard: nothing reads as in front.
    windows.set_foreground_window(std::nullopt);
    start_at(50, 50);
    ASSERT_TRUE(layer.courier());
    EXPECT_EQ(layer.courier()->text, c.label);
    EXPECT_NE(evals(overlay).back().find(fmt::format("\"{}\"", c.label)), std::string::npos);
    idle_overlay(app);
  }
  app.platform().foreground = nullptr;
}

TEST_F(SnipTest, AHiddenOverlayIsShownAgainWithoutFocus) {
  overlay->visible = false;
  start_at(5, 5);
  EXPECT_TRUE(logged("overlay: show"));
  EXPECT_FALSE(logged("overlay: set_focus"));
  EXPECT_TRUE(overlay->visible);
}

TEST_F(SnipTest, AFailedPresentationStopsThereAndTheSnipGoesOn) {
  overlay->failing = {"set_position"};
  ::testing::internal::CaptureStderr();
  start_at(5, 5);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("overlay present failed: set_position failed"), std::string::npos) << err;
  EXPECT_FALSE(logged("overlay: set_size 1920x1080"));
  EXPECT_TRUE(has_frame());
  EXPECT_TRUE(overlay_shown());
  // The release still cuts from the frame.
  release(105, 95);
  finish_cut(app);
  EXPECT_EQ(waiting(), 1u);
}

TEST_F(SnipTest, AFailedCaptureKeepsThePreviousFrameAndIdles) {
  start_at(5, 5);
  release(6, 6);
  finish_cut(app);
  uint64_t first = frame().generation;
  screen.fail = "XShmGetImage failed";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  start_at(5, 5);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("screen capture failed: XShmGetImage failed"), std::string::npos) << err;
  // The press came to nothing: the user is told why.
  EXPECT_NE(out.find("Tarvo note: <span class=\"bad\">The screen could not be captured: "
                     "XShmGetImage failed</span>"),
            std::string::npos)
      << out;
  EXPECT_EQ(frame().generation, first);
  EXPECT_FALSE(snipping());
  EXPECT_FALSE(overlay_shown());
  EXPECT_FALSE(settings::mouse_hook_shared().gesture_active.load());
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
  EXPECT_TRUE(overlay->ignore_cursor);
}

TEST_F(SnipTest, EscDuringTheCaptureIsReportedOnce) {
  screen.during = [this] {
    pointer.press(platform::Key::Escape);
    fake.clock.advance(30);  // the watcher's tick falls inside the capture
  };
  ::testing::internal::CaptureStdout();
  start_at(5, 5);
  settle();  // the watcher's posted bail finds the flag already taken
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tarvo: snip bailed by Esc during capture (30ms)"), std::string::npos) << out;
  EXPECT_EQ(out.find("Tarvo: snip bailed by Esc\n"), std::string::npos) << out;
  EXPECT_FALSE(has_frame());
  EXPECT_FALSE(snipping());
  EXPECT_FALSE(overlay_shown());
}

// Held down at a tick, or tapped and let go between two ticks: both abandon
// the snip, once.
TEST_F(SnipTest, EscDuringTheDragAbandonsTheSnipOnce) {
  struct Case {
    const char* name;
    std::function<void()> esc;
  } cases[] = {
      {"held down", [this] { pointer.press(platform::Key::Escape); }},
      {"tapped between two ticks", [this] { pointer.tap_escape(); }},
  };
  for (const Case& c : cases) {
    start_at(5, 5);
    settle();
    fake.clock.advance(100);  // four quiet ticks
    EXPECT_TRUE(snipping()) << c.name;
    c.esc();
    ::testing::internal::CaptureStdout();
    fake.clock.advance(25);
    fake.clock.advance(100);  // the watcher has stopped: no second bail
    settle();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Tarvo: snip bailed by Esc\n") << c.name;
    EXPECT_FALSE(snipping()) << c.name;
    EXPECT_FALSE(settings::mouse_hook_shared().gesture_active.load()) << c.name;
    EXPECT_EQ(overlay->position, (Point{-30000, -30000})) << c.name;
    fake.clock.advance(kPastFrameHold);  // a live watcher would tick on
    EXPECT_EQ(fake.clock.pending_timers(), 0u) << c.name;
    pointer.release(platform::Key::Escape);
  }
}

// Only a tap made during this snip counts: earlier ones ended earlier snips.
TEST_F(SnipTest, AnEscTappedBeforeTheSnipDoesNotEndIt) {
  pointer.tap_escape();
  start_at(5, 5);
  settle();
  fake.clock.advance(200);
  EXPECT_TRUE(snipping());
}

TEST_F(SnipTest, TheWatcherEndsWithTheDragAndItsGeneration) {
  start_at(5, 5);
  fake.clock.advance(50);
  release(200, 200);
  fake.clock.advance(kPastFrameHold);
  EXPECT_EQ(fake.clock.pending_timers(), 0u);
  // A watcher of an older snip stops once the generation moved.
  idle_overlay(app);
  start_at(5, 5);
  snip_flags().generation.fetch_add(1);
  fake.clock.advance(kPastFrameHold);
  EXPECT_EQ(fake.clock.pending_timers(), 0u);
}

TEST_F(SnipTest, OneWatcherThreadTicksForTheWholeSnip) {
  start_at(5, 5);
  settle();
  fake.clock.advance(1000);  // forty ticks
  EXPECT_TRUE(snipping());
  EXPECT_EQ(log_count("ticker 25"), 1u);
  EXPECT_EQ(log_count("timer 25"), 0u);
  release(300, 300);
  fake.clock.advance(25);
  EXPECT_EQ(fake.clock.pending_timers(), 0u);
}

TEST_F(SnipTest, TimersWithoutAThreadSkipTheirWorkAndTheSnipGoesOn) {
  fake.clock.fail_threads = true;
  ::testing::internal::CaptureStderr();
  start_at(5, 5);
  settle();
  release(300, 300);
  finish_cut(app);  // delivered; its park after the flight cannot be scheduled
  fake.clock.advance(2000);
  settle();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tarvo: a timer thread could not start, its work is skipped"),
            std::string::npos)
      << err;
  EXPECT_TRUE(logged("ticker 25"));
  EXPECT_TRUE(logged("timer 750"));
  EXPECT_FALSE(snipping());
  // The skipped park leaves a cleared, click-through overlay: nothing ended.
  EXPECT_TRUE(overlay->ignore_cursor);
  EXPECT_EQ(fake.clock.pending_timers(), 0u);
}

// The frozen picture is the platform's own layer: shown with the capture,
// under the overlay, and gone the moment the cut is handed off or abandoned.
TEST_F(SnipTest, TheFrozenLayerShowsTheCaptureUnderTheOverlayUntilTheHandOff) {
  start_at(300, 200);
  auto log = fake.log.entries();
  auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e); };
  ASSERT_NE(at("frozen-layer show 1920x1080@(0,0)"), log.end());
  EXPECT_LT(at("overlay: set_position -30000,-30000"), at("frozen-layer show 1920x1080@(0,0)"));
  EXPECT_LT(at("overlay: raise"), at("frozen-layer below 77594625"));
  EXPECT_EQ(screen.calls().size(), 1u);
  EXPECT_TRUE(layer.shown());
  // The page draws nothing over the layer from before the overlay comes on
  // screen.
  EXPECT_LT(at("overlay: hold_drawing on"), at("overlay: set_position 0,0"));
  EXPECT_TRUE(overlay->drawing_held);

  fake.log.clear();
  release(700, 500);
  finish_cut(app);
  log = fake.log.entries();
  // The courier is painted on the fresh picture next: no second one later.
  auto clear = at("overlay: clear_picture then paint");
  auto hidden = at("frozen-layer hide");
  auto write = std::find_if(log.begin(), log.end(), [](const std::string& e) {
    return e.rfind("clipboard: set_image", 0) == 0;
  });
  ASSERT_NE(clear, log.end());
  ASSERT_NE(hidden, log.end());
  EXPECT_LT(at("overlay: set_ignore_cursor_events on"), clear);
  // The courier's flight is drawn by the page.
  EXPECT_LT(at("overlay: hold_drawing off"), clear);
  EXPECT_FALSE(overlay->drawing_held);
  // The picture is renewed out of sight, and the courier brings the overlay
  // back over the monitor for its flight.
  auto parked = at("overlay: set_position -30000,-30000");
  auto back = std::find(parked, log.end(), "overlay: set_position 0,0");
  auto flight = std::find_if(back, log.end(), [](const std::string& e) {
    return e.rfind("overlay: eval window.__tarvoFlight", 0) == 0;
  });
  EXPECT_LT(parked, clear);
  EXPECT_LT(clear, back);
  EXPECT_NE(flight, log.end());
  // Gone before the source lookup and before delivery holds the main thread.
  if (write != log.end()) {
    EXPECT_LT(hidden, write);
  }
  EXPECT_FALSE(layer.shown());
  EXPECT_EQ(overlay->position, (Point{0, 0}));  // the overlay stays for the flight
}

// A snip that comes during the flight ends it out of sight, before the
// overlay is shown again; one after the park has nothing to end.
// The frozen layer dims the frame and draws the box itself, following the
// hook's moves on the hook thread; the page is told not to dim again.
class NativeSelectionTest : public SnipTest {
 protected:
  NativeSelectionTest() { settings::mouse_hook_shared().hook_app_handle = &app; }
  ~NativeSelectionTest() override { settings::mouse_hook_shared().hook_app_handle = nullptr; }
  static void hook(platform::MouseEvent::Kind kind, int32_t x, int32_t y) {
    platform::MouseEvent e;
    e.kind = kind;
    e.button = platform::MouseButton::X1;
    e.pos = {x, y};
    (void)settings::mouse_hook_proc(e);
  }
  static void move(int32_t x, int32_t y) { hook(platform::MouseEvent::Kind::Move, x, y); }
  std::string show_call() {
    for (const std::string& e : evals(overlay))
      if (e.rfind("window.__tarvoShow(", 0) == 0) return e;
    return "";
  }
};

TEST_F(NativeSelectionTest, TheBoxFollowsTheDragFromBeforeTheFreezeToTheRelease) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(-1280, 100, 1280, 720)};
  pointer.cursor = Point{-1000, 300};
  hook(platform::MouseEvent::Kind::Down, -1000, 300);
  move(-900, 350);  // before the main thread froze anything: not drawn yet
  EXPECT_FALSE(layer.selection());
  settle();  // the posted start freezes and draws the moves made so far
  ASSERT_TRUE(layer.shown());
  EXPECT_EQ(layer.selection(), (Rect{-1000, 300, 100, 50}));
  EXPECT_EQ(show_call(), R"(window.__tarvoShow("mouse", 1280, 720, "your last app", false, true))");
  // The pill rides the dragging corner from the show on.
  EXPECT_EQ(layer.courier(), (CourierPill{{-900, 350}, "your last app", 1.0}));
  move(-1100, 200);  // back past the start: the box flips
  EXPECT_EQ(layer.selection(), (Rect{-1100, 200, 100, 100}));
  EXPECT_EQ(layer.courier(), (CourierPill{{-1100, 200}, "your last app", 1.0}));

  hook(platform::MouseEvent::Kind::Up, -700, 500);
  settle();  // the hand-off
  EXPECT_FALSE(layer.shown());
  EXPECT_FALSE(layer.selection());
  EXPECT_FALSE(layer.courier());
  move(-600, 600);
  EXPECT_FALSE(layer.selection());
  EXPECT_FALSE(layer.courier());
}

// A wheel flick toward the user sends the snip to the Coop, and the pill
// says so at once, without waiting for a move; a flick away takes it back.
TEST_F(NativeSelectionTest, TheWheelTurnsThePillToTheCoopAndBack) {
  add_app_window(1, 100, "C:\\apps\\Slack.exe", {0, 0, 100, 100});
  settings::foreground_event_callback(app, 1);
  hook(platform::MouseEvent::Kind::Down, 100, 100);
  settle();
  move(300, 250);
  ASSERT_TRUE(layer.courier());
  EXPECT_EQ(layer.courier()->text, "Slack");
  struct Flick {
    int32_t delta;
    const char* reads;
  } flicks[] = {{-120, "the Coop"}, {-120, "the Coop"}, {120, "Slack"}};
  for (const Flick& f : flicks) {
    platform::MouseEvent e;
    e.kind = platform::MouseEvent::Kind::Wheel;
    e.wheel_delta = f.delta;
    e.pos = {300, 250};
    (void)settings::mouse_hook_proc(e);
    ASSERT_TRUE(layer.courier()) << f.delta;
    EXPECT_EQ(layer.courier()->text, f.reads) << f.delta;
    EXPECT_EQ(layer.courier()->at, (Point{300, 250}));
  }
}

// The next snip's pill waits for its own show: never the last one's name.
TEST_F(NativeSelectionTest, TheLastSnipsDestinationIsNotDrawnBeforeTheShow) {
  add_app_window(1, 100, "C:\\apps\\Slack.exe", {0, 0, 100, 100});
  settings::foreground_event_callback(app, 1);
  hook(platform::MouseEvent::Kind::Down, 100, 100);
  settle();
  ASSERT_TRUE(layer.courier());
  hook(platform::MouseEvent::Kind::Up, 100, 100);  // a click
  settle();
  settings::reset_last_foreign_window();
  fake.log.clear();
  hook(platform::MouseEvent::Kind::Down, 200, 200);
  settle();
  auto log = fake.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "frozen-layer pill Slack"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "frozen-layer pill your last app"), 1);
}

TEST_F(NativeSelectionTest, EscTakesTheBoxAwayAndLaterMovesDrawNothing) {
  hook(platform::MouseEvent::Kind::Down, 100, 100);
  settle();
  move(300, 300);
  ASSERT_TRUE(layer.selection());
  pointer.tap_escape();
  fake.clock.advance(25);
  settle();
  EXPECT_FALSE(layer.shown());
  EXPECT_FALSE(layer.selection());
  move(400, 400);
  EXPECT_FALSE(layer.selection());
}

// A busy main thread handles an Esc's bail after the hook has seen the
// trigger let go and pressed again: the abandoned snip's release cuts
// nothing, and the next gesture is the next snip's whole.
TEST_F(NativeSelectionTest, EndsQueuedBehindABusyMainThreadKeepTheNextGesture) {
  hook(platform::MouseEvent::Kind::Down, 100, 100);
  settle();
  move(400, 400);
  pointer.tap_escape();
  fake.clock.advance(25);                            // the watcher posts the bail
  hook(platform::MouseEvent::Kind::Up, 400, 400);    // the hook its finish
  hook(platform::MouseEvent::Kind::Down, 200, 200);  // and the next snip
  ::testing::internal::CaptureStdout();
  settle();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Tarvo cut:"), std::string::npos) << out;
  EXPECT_EQ(waiting(), 0u);
  EXPECT_TRUE(snipping());
  move(500, 450);
  hook(platform::MouseEvent::Kind::Up, 500, 450);
  ::testing::internal::CaptureStdout();
  settle();
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("rect=(200,200,300,250)"), std::string::npos) << out;
  EXPECT_EQ(waiting(), 1u);
  EXPECT_FALSE(snipping());
}

// Fast hands: drags in a row while the main thread is still busy with the
// snips before. Each press freezes and each release cuts the rectangle that
// gesture was dragged over, never one cut short by the next press.
TEST_F(NativeSelectionTest, DragsInARowBehindABusyMainThreadEachCutTheirOwnRectangle) {
  struct Drag {
    Point from, to;
    const char* rect;
  } drags[] = {
      {{360, 290}, {540, 380}, "rect=(360,290,180,90)"},
      {{360, 290}, {540, 380}, "rect=(360,290,180,90)"},
      {{800, 600}, {700, 500}, "rect=(700,500,100,100)"},
      {{10, 10}, {20, 20}, "rect=(10,10,10,10)"},
  };
  for (const Drag& d : drags) {
    hook(platform::MouseEvent::Kind::Down, d.from.x, d.from.y);
    for (int i = 1; i <= 3; ++i)
      move(d.from.x + (d.to.x - d.from.x) * i / 3, d.from.y + (d.to.y - d.from.y) * i / 3);
    hook(platform::MouseEvent::Kind::Up, d.to.x, d.to.y);
  }
  ::testing::internal::CaptureStdout();
  settle();
  std::string out = ::testing::internal::GetCapturedStdout();
  size_t at = 0;
  for (const Drag& d : drags) {
    size_t found = out.find(d.rect, at);
    ASSERT_NE(found, std::string::npos) << d.rect << "\n" << out;
    at = found + 1;
  }
  EXPECT_EQ(screen.calls().size(), std::size(drags));
  ASSERT_EQ(waiting(), std::size(drags));
  EXPECT_EQ(stored_cut().width, 10u);
  EXPECT_FALSE(snipping());
}

// While a snip is on screen the next press's moves are not its box: the
// frame keeps its own drag's rectangle until its cut.
TEST_F(NativeSelectionTest, TheNextPressDrawsNoBoxOnTheSnipBefore) {
  hook(platform::MouseEvent::Kind::Down, 100, 100);
  settle();
  move(300, 300);
  hook(platform::MouseEvent::Kind::Up, 300, 300);
  hook(platform::MouseEvent::Kind::Down, 600, 600);
  move(700, 650);
  EXPECT_EQ(layer.selection(), (Rect{100, 100, 200, 200}));
  EXPECT_FALSE(settings::mb4_poll().active);
  settle();  // the first cut, then the second snip's start
  EXPECT_EQ(waiting(), 1u);
  EXPECT_TRUE(snipping());
  EXPECT_EQ(layer.selection(), (Rect{600, 600, 100, 50}));
  EXPECT_TRUE(settings::mb4_poll().active);
}

// A press whose start still waits when the overlay is dismissed freezes
// nothing: its release would post no finish, and the frame would stay.
TEST_F(NativeSelectionTest, APressDroppedBeforeItsStartRanFreezesNothing) {
  hook(platform::MouseEvent::Kind::Down, 100, 100);
  dismiss_overlay(app);
  hook(platform::MouseEvent::Kind::Up, 300, 300);
  ::testing::internal::CaptureStdout();
  settle();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("press dropped before its snip began"), std::string::npos) << out;
  EXPECT_TRUE(screen.calls().empty());
  EXPECT_FALSE(snipping());
  EXPECT_FALSE(layer.shown());
}

TEST_F(NativeSelectionTest, ALayerThatCannotDimLeavesTheDimmingToThePage) {
  layer.set_draws_selection(false);
  hook(platform::MouseEvent::Kind::Down, 100, 100);
  settle();
  move(300, 300);
  EXPECT_FALSE(layer.selection());
  EXPECT_EQ(show_call(), R"(window.__tarvoShow("mouse", 1920, 1080, "your last app", false))");
  EXPECT_FALSE(logged("overlay: hold_drawing on"));
}

TEST_F(SnipTest, ASnipDuringTheFlightEndsItBeforeTheOverlayComesBack) {
  for (bool parked_first : {false, true}) {
    start_at(300, 200);
    release(700, 500);
    finish_cut(app);
    if (parked_first) park_overlay(app, "test");
    settle();
    fake.log.clear();
    start_at(100, 100);
    auto log = fake.log.entries();
    auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e); };
    auto stash = at("overlay: set_position -30000,-30000");
    auto clear = at("overlay: clear_picture");
    auto idle = at(std::string("overlay: eval ") + kIdleHook);
    auto shown = at("overlay: set_position 0,0");
    ASSERT_NE(shown, log.end()) << parked_first;
    if (parked_first) {
      EXPECT_EQ(clear, log.end());
      continue;
    }
    EXPECT_LT(stash, idle);
    EXPECT_LT(idle, clear);
    EXPECT_LT(clear, shown);
    release(400, 400);
    finish_cut(app);
    settle();
  }
}

// Sized while parked, so that the first snip does not lay the page out anew
// on screen.
TEST_F(SnipTest, StartUpSizesTheParkedOverlayForTheMonitorUnderTheCursor) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(-1280, 100, 1280, 720)};
  pointer.cursor = Point{-600, 400};
  fake.log.clear();
  prepare_frozen_layer(app);
  EXPECT_TRUE(logged("overlay: set_size 1280x720"));
  // The layers get the page's own bird: for the courier's pill, and to
  // follow the cursor.
  EXPECT_EQ(layer.strip(), (platform::Size{1280, 256}));
  EXPECT_EQ(follow_layer.strip(), (platform::Size{1280, 256}));
  for (const std::string& e : fake.log.entries())
    EXPECT_NE(e.rfind("overlay: set_position", 0), 0u) << e;
}

TEST_F(SnipTest, AnAbandonedSnipTakesTheFrozenLayerAndThePictureAway) {
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"a click",
       [this] {
         release(6, 6);
         finish_cut(app);
       }},
      {"Esc during the drag",
       [this] {
         pointer.press(platform::Key::Escape);
         fake.clock.advance(25);
         settle();
         pointer.release(platform::Key::Escape);
       }},
      {"the page dismissed it", [this] { dismiss_overlay(app); }},
      {"a refused cut",
       [this] {
         release(2100, 600);
         finish_cut(app);
       }},
  };
  for (const Case& c : cases) {
    overlay_page_drawn();  // a note or the pen was on the page before
    start_at(5, 5);
    settle();
    ASSERT_TRUE(layer.shown()) << c.name;
    EXPECT_TRUE(overlay->drawing_held) << c.name;
    fake.log.clear();
    ::testing::internal::CaptureStderr();
    c.end();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(layer.shown()) << c.name;
    EXPECT_FALSE(overlay->drawing_held) << c.name;
    // Once, whether for a flight or not.
    size_t clears = 0;
    for (const std::string& e : fake.log.entries())
      clears += e.rfind("overlay: clear_picture", 0) == 0;
    EXPECT_EQ(clears, 1u) << c.name;
    EXPECT_EQ(overlay->position, (Point{-30000, -30000})) << c.name;
  }
}

// The layer draws the whole snip: a page that painted nothing since its last
// clear is not repainted at the snip's end (a whole screen at 4K).
TEST_F(SnipTest, ABlankPictureIsNotRenewedAfterASnipTheLayerDrew) {
  start_at(5, 5);
  settle();
  dismiss_overlay(app);  // the first clear: the page's start-up picture
  start_at(5, 5);
  settle();
  fake.log.clear();
  dismiss_overlay(app);
  EXPECT_FALSE(logged("overlay: clear_picture"));
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
}

TEST_F(SnipTest, ASlowCaptureShowsTheWaitCursorOnceAndPutsItBack) {
  screen.during = [this] { fake.clock.advance(700); };
  start_at(5, 5);
  EXPECT_EQ(log_count("cursors wait"), 1u);
  EXPECT_EQ(log_count("cursors restore"), 0u);
  release(300, 300);
  fake.clock.advance(25);
  EXPECT_EQ(log_count("cursors restore"), 1u);
}

// The backdrop's lifetime where the page draws the frozen frame.
TEST_F(SnipTest, AStaleBackdropIsNeitherStoredNorShown) {
  layer.set_draws_selection(false);
  start_at(5, 5);  // snip A on the 1920x1080 monitor: its encode is queued
  release(5, 6);
  finish_cut(app);  // a click: the overlay idles
  pointer.monitor_list = {FakePointer::monitor(0, 0, 800, 600, true)};
  fake.clock.advance(7);
  start_at(10, 10);  // snip B
  size_t shown = 0;
  overlay->on_eval = [&shown](const std::string& s) {
    if (s.rfind("window.__tarvoBackdrop(", 0) == 0) ++shown;
  };
  settle();  // A's encode runs first, then B's
  EXPECT_EQ(shown, 1u);
  auto jpeg = decode_jpeg(fake.host.fetch("tarvo-freeze", "/x").body);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 400u);
  // After the snip the scheme keeps answering the last frame.
  release(20, 20);
  finish_cut(app);
  EXPECT_EQ(fake.host.fetch("tarvo-freeze", "/y").status, 200);
}

TEST_F(SnipTest, ABackdropReadyAfterTheCutIsServedButNotShown) {
  layer.set_draws_selection(false);
  start_at(5, 5);
  release(200, 200);
  finish_cut(app);  // cut and handed off before the encode finished
  settle();
  for (const auto& s : evals(overlay)) EXPECT_NE(s.rfind("window.__tarvoBackdrop(", 0), 0u) << s;
  EXPECT_EQ(fake.host.fetch("tarvo-freeze", "/freeze.jpg?t=9").status, 200);
}

// A replaced frame's pixels go back to the layer for the next capture, but
// not while a backdrop encode still reads them.
TEST_F(SnipTest, AReplacedFrameGoesBackForTheNextCapture) {
  start_at(5, 5);
  idle_overlay(app);
  EXPECT_TRUE(layer.recycled().empty());  // the frame stays until replaced
  start_at(5, 5);
  EXPECT_EQ(layer.recycled(), std::vector<size_t>{1920u * 1080 * 4});
  idle_overlay(app);

  layer.set_draws_selection(false);
  start_at(5, 5);  // the native frame before goes back; this one's encode is queued
  EXPECT_EQ(layer.recycled().size(), 2u);
  idle_overlay(app);
  start_at(5, 5);  // the queued encode still reads the frame it replaces
  EXPECT_EQ(layer.recycled().size(), 2u);
  settle();
}

// A few seconds after a snip ends with no other begun, its pixels and the
// spare ones go back to the system; until then a late crop still cuts.
TEST_F(SnipTest, TheFramesPixelsGoSomeSecondsAfterTheSnip) {
  start_at(5, 5);
  idle_overlay(app);
  fake.clock.advance(kPastFrameHold - 1);
  EXPECT_EQ(layer.spares_released(), 0);
  EXPECT_TRUE(commit_crop(app, 0, 0, 8, 8));
  fake.clock.advance(kPastFrameHold);
  EXPECT_EQ(layer.spares_released(), 1);
  EXPECT_TRUE(has_frame());  // where it was stays
  EXPECT_EQ(commit_crop(app, 0, 0, 8, 8).error(), "no freeze frame in memory");

  // A snip begun meanwhile keeps its own frame and the spares.
  start_at(5, 5);
  idle_overlay(app);
  fake.clock.advance(1000);
  start_at(5, 5);
  fake.clock.advance(kPastFrameHold);
  EXPECT_EQ(layer.spares_released(), 1);
  EXPECT_TRUE(snipping());
}

TEST_F(SnipTest, BeforeAnySnipTheSchemeAnswers404) {
  EXPECT_EQ(fake.host.fetch("tarvo-freeze", "/freeze.jpg").status, 404);
}

// finish_cut from the hook's points, on a monitor at (100, 50).
struct CutCase {
  const char* name;
  Point from, to;
  bool delivered;
  Rect rect;  // the cut, in frame pixels
};

class CutTable : public SnipTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTable, FromHookPointsToFramePixels) {
  const CutCase& c = GetParam();
  pointer.monitor_list = {FakePointer::monitor(100, 50, 400, 300, true)};
  windows.set_foreground_window(std::nullopt);
  add_app_window(7, 700, "/apps/Notes.exe", {0, 0, 2000, 2000}, "notes");
  windows.set_foreground_window(7);
  start_at(c.from.x, c.from.y);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  release(c.to.x, c.to.y);
  finish_cut(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(snipping());
  EXPECT_FALSE(overlay_shown());
  EXPECT_TRUE(overlay->ignore_cursor);
  if (!c.delivered) {
    EXPECT_EQ(waiting(), 0u);
    return;
  }
  ASSERT_EQ(waiting(), 1u) << out << err;
  EXPECT_NE(out.find(fmt::format("rect=({},{},{},{}) freeze=400x300@(100,50)", c.rect.x, c.rect.y,
                                 c.rect.width, c.rect.height)),
            std::string::npos)
      << out;
  platform::Image cut = stored_cut();
  ASSERT_EQ(cut.width, c.rect.width);
  ASSERT_EQ(cut.height, c.rect.height);
  // The cut's corner pixel is the screen pixel at the frame's origin plus the rect's.
  platform::Rgba want = FakeScreen::pattern(100 + c.rect.x, 50 + c.rect.y);
  EXPECT_EQ((platform::Rgba{cut.rgba[0], cut.rgba[1], cut.rgba[2], cut.rgba[3]}), want);
  EXPECT_EQ(last_waiting().source, "Notes.exe");
  EXPECT_EQ(last_waiting().target, "Notes.exe");
  EXPECT_EQ(origin_window(), std::nullopt);  // taken by the crop
}

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutTable,
    ::testing::Values(
        CutCase{"a 4x200 drag is a click", {150, 60}, {154, 260}, false, {}},
        CutCase{"a 5x5 drag is cut", {150, 60}, {155, 65}, true, {50, 10, 5, 5}},
        CutCase{"dragged up and left", {300, 200}, {200, 100}, true, {100, 50, 100, 100}},
        CutCase{"off the left edge is clamped", {40, 100}, {140, 120}, true, {0, 50, 40, 20}},
        CutCase{"off the right edge is refused", {450, 100}, {700, 120}, false, {}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(SnipTest, AClickIdlesTheOverlayAndKeepsTheOrigin) {
  add_app_window(7, 700, "/apps/Notes.exe", {0, 0, 10, 10});
  windows.set_foreground_window(7);
  start_at(100, 100);
  release(102, 300);
  finish_cut(app);
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
  EXPECT_EQ(evals(overlay).back(), kIdleHook);
  EXPECT_EQ(origin_window(), platform::WindowId(7));
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(SnipTest, ARefusedCutParksWithNoFlyAndKeepsTheOrigin) {
  add_app_window(7, 700, "/apps/Notes.exe", {0, 0, 10, 10});
  windows.set_foreground_window(7);
  start_at(1900, 500);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  release(2100, 600);
  finish_cut(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Tarvo park_overlay(no-fly)"), std::string::npos) << out;
  EXPECT_NE(err.find("Tarvo crop failed: crop rect 200x100 at (1900,500) runs past the 1920x1080 "
                     "freeze frame (needs 2100x600)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Tarvo CROP REFUSED: crop rect"), std::string::npos);
  // Said on screen too, as a failure.
  EXPECT_NE(out.find("Tarvo note: <span class=\"bad\">That cut ran onto another monitor"),
            std::string::npos)
      << out;
  EXPECT_EQ(origin_window(), platform::WindowId(7));
  EXPECT_TRUE(has_frame());  // never removed
}

// commit_crop: the page's rectangle in frame pixels.
TEST_F(SnipTest, CommitCropRefusalsAndSaturation) {
  EXPECT_EQ(commit_crop(app, 0, 0, 10, 10).error(), "no freeze frame in memory");
  start_at(5, 5);
  settle();
  struct Case {
    uint32_t x, y, w, h;
    const char* error;  // nullptr: cut
  } cases[] = {
      {0, 0, 0, 10, "crop selection has zero size (0x10)"},
      {10, 10, 10, 0, "crop selection has zero size (10x0)"},
      {4294967290u, 0, 10, 10,
       "crop rect 10x10 at (4294967290,0) runs past the 1920x1080 freeze frame (needs "
       "4294967295x10) — refusing to deliver a clamped sliver"},
      {0, 1, 1920, 4294967295u,
       "crop rect 1920x4294967295 at (0,1) runs past the 1920x1080 freeze frame (needs "
       "1920x4294967295) — refusing to deliver a clamped sliver"},
      {1910, 1070, 10, 10, nullptr},
      {0, 0, 1920, 1080, nullptr},
  };
  size_t delivered = 0;
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    Status s = commit_crop(app, c.x, c.y, c.w, c.h);
    ::testing::internal::GetCapturedStderr();
    if (c.error) {
      EXPECT_EQ(s.error(), c.error);
    } else {
      EXPECT_TRUE(s) << s.error();
      ++delivered;
    }
    EXPECT_EQ(waiting(), delivered);
    EXPECT_FALSE(snipping());
    EXPECT_FALSE(overlay_shown());
  }
  // Through the dispatch, the answer is null or the text.
  auto ok = fake.host.call("overlay", "commit_crop", R"({"x":1,"y":1,"width":5,"height":5})");
  EXPECT_TRUE(ok.resolved);
  EXPECT_EQ(ok.json, "null");
}

TEST_F(SnipTest, TheCutsSourceIsTheWindowUnderItsCentre) {
  add_app_window(1, 100, "/apps/Slack.exe", {0, 0, 1000, 1000}, "  general ");
  add_app_window(2, kOwnPid, "/opt/tarvo", {600, 600, 400, 400}, "Tarvo Coop");
  struct Case {
    Point from, to;
    std::optional<std::string> source, title;
  } cases[] = {
      {{10, 10}, {110, 110}, "Slack.exe", "general"},  // centre (60, 60)
      {{700, 700}, {800, 800}, "Tarvo", "Tarvo Coop"},
      {{1500, 10}, {1600, 110}, std::nullopt, std::nullopt},  // nothing there
  };
  for (const Case& c : cases) {
    start_at(c.from.x, c.from.y);
    release(c.to.x, c.to.y);
    finish_cut(app);
    EXPECT_EQ(last_waiting().source, c.source);
  }
}

TEST_F(SnipTest, AWheelDivertedExtraButtonDragIsGathered) {
  start_at(10, 10);
  settings::mouse_hook_shared().diverting = true;
  release(100, 100);
  finish_cut(app);
  EXPECT_EQ(last_waiting().outcome, coop::SnipOutcome::Gathered);
  EXPECT_EQ(last_waiting().method, coop::CaptureMethod::Fast);
  // A session Ctrl+drag is never diverted.
  start_at(10, 10);
  settings::mouse_hook_shared().diverting = true;
  settings::mouse_hook_shared().left_drag = true;
  release(100, 100);
  finish_cut(app);
  EXPECT_EQ(last_waiting().outcome, coop::SnipOutcome::Undeliverable);
  EXPECT_EQ(last_waiting().method, coop::CaptureMethod::Session);
  EXPECT_FALSE(settings::mouse_hook_shared().left_drag.load());
}

TEST_F(SnipTest, TheHandOffFliesTheCourierToTheCoop) {
  start_at(10, 10);
  ::testing::internal::CaptureStdout();
  release(100, 100);
  finish_cut(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  size_t ready = out.find("Tarvo ready_overlay_for_flight");
  size_t fly = out.find("Tarvo fly_courier(coop)");
  ASSERT_NE(ready, std::string::npos) << out;
  ASSERT_NE(fly, std::string::npos) << out;
  EXPECT_LT(ready, fly);
  EXPECT_TRUE(overlay->ignore_cursor);  // click-through during the flight
  fake.clock.advance(750);
  settle();
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
}

TEST_F(SnipTest, InASessionTheCutGateAndTheGatheredKeyboardCut) {
  arm_session(true);
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  h.cut_gate_open = true;
  press(10, 10);
  h.left_drag = true;  // a session Ctrl+drag closes the gate at its start
  begin_snip(app, "mouse");
  EXPECT_FALSE(h.cut_gate_open.load());
  EXPECT_EQ(evals(overlay).back(),
            R"(window.__tarvoShow("mouse", 1920, 1080, "your last app", true, true))");
  release(12, 12);
  finish_cut(app);  // a click: the gate opens again at once
  EXPECT_TRUE(h.cut_gate_open.load());
  EXPECT_EQ(waiting(), 0u);
  // The page's own selection in a session is gathered, and waits its
  // countdown in the pen first.
  ASSERT_TRUE(commit_crop(app, 0, 0, 8, 8));
  EXPECT_EQ(waiting(), 0u);
  fake.clock.advance(4200);
  settle();
  EXPECT_EQ(last_waiting().outcome, coop::SnipOutcome::Gathered);
  EXPECT_EQ(last_waiting().method, coop::CaptureMethod::Session);
}

TEST_F(SnipTest, DismissClearsTheDragAndIdles) {
  start_at(10, 10);
  settings::mouse_hook_shared().diverting = true;
  auto a = fake.host.call("overlay", "dismiss_overlay");
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.json, "null");
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  EXPECT_FALSE(h.gesture_active.load());
  EXPECT_FALSE(h.diverting.load());
  EXPECT_EQ(h.drag_state.load(), settings::kDragIdle);
  EXPECT_FALSE(snipping());
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
}

}  // namespace
}  // namespace tarvo::capture
