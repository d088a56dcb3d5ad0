/*
 * Checks the shrinking of pictures, the mapping of a window's rectangle into a capture, and then
 * whole full-screen and window snips run against a fake platform. The two helpers are covered by
 * tables of sizes and rectangles. The snip tests place windows, monitors, pointer and focus on the
 * fakes, call the snip, then read back the event log, the waiting Coop snip and its stored PNG.
 * The shared snipping flag runs through them: a snip that claimed it must give it back even on
 * failure, and one that was refused must leave it set.
 */
#include "capture/hotkey_snips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/events.h"
#include "capture/road_fixture.h"
#include "pen/pen_hold.h"
#include "support/read_file.h"
#include "util/png.h"

namespace tarvo::capture {
namespace {

using platform::Image;
using platform::Point;
using platform::Rect;
using platform::WindowId;
using platform::fake::FakePointer;
using platform::fake::FakeScreen;
using testing::RoadTest;

// Makes a w by h RGBA picture with every byte, alpha included, at 200. Widening w to size_t first
// keeps the product from wrapping at 32 bits.
Image blank(uint32_t w, uint32_t h) {
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * h * 4, 200);
  return img;
}

// --- downscale_to_limit ---

struct SizeCase {
  const char* name;
  uint32_t w, h;
  // The expected size, with the shorter side cut down to a whole number and not rounded.
  uint32_t want_w, want_h;
};

// Failures name the case, not its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

// Empty on purpose: it just gives TEST_P a fixture that carries a SizeCase.
class DownscaleTable : public ::testing::TestWithParam<SizeCase> {};

// Besides the two sides, the buffer length has to fit the new size at four bytes a pixel, or later
// readers would index past its end.
TEST_P(DownscaleTable, LongerSideAtMostTheLimit) {
  const SizeCase& c = GetParam();
  Image out = downscale_to_limit(blank(c.w, c.h));
  EXPECT_EQ(out.width, c.want_w);
  EXPECT_EQ(out.height, c.want_h);
  EXPECT_EQ(out.rgba.size(), size_t(c.want_w) * c.want_h * 4);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownscaleTable,
                         ::testing::Values(SizeCase{"uhd_monitor", 3840, 2160, 2200, 1237},
                                           SizeCase{"one_over_the_limit", 2201, 1000, 2200, 999},
                                           SizeCase{"one_pixel_high", 4000, 1, 2200, 1},
                                           SizeCase{"tall_one_pixel_wide", 1, 4000, 1, 2200},
                                           SizeCase{"exactly_the_limit", 2200, 1400, 2200, 1400},
                                           SizeCase{"square_at_the_limit", 2200, 2200, 2200, 2200},
                                           SizeCase{"small", 640, 480, 640, 480}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) {
                           // The name becomes part of the test's name, so googletest needs it
                           // unique and made of letters, digits and underscores.
                           return std::string(i.param.name);
                         });

TEST(Downscale, APictureWithinTheLimitComesBackUntouched) {
  Image img = blank(3, 2);
  // One byte that differs from the fill, the green of the second pixel, so that a picture of the
  // right size but with uniform content would not pass.
  img.rgba[5] = 7;
  Image out = downscale_to_limit(img);
  EXPECT_EQ(out.rgba, img.rgba);
}

// --- window_rect_in_image ---

struct RectCase {
  const char* name;
  // Left, top, right and bottom edges in desktop pixels, whereas the wanted Rect holds x, y, width
  // and height.
  WindowRect r;
  // The monitor's origin on the desktop; negative for one left of or above the primary.
  int32_t mx, my;
  // The monitor's size, then the capture's size; the ratio of the two is the scale.
  uint32_t mw, mh, cw, ch;
  // Empty when no part of the window lies on the monitor, or when the window or the monitor has no
  // area.
  std::optional<Rect> want;
};

void PrintTo(const RectCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowRectTable : public ::testing::TestWithParam<RectCase> {};

TEST_P(WindowRectTable, InCapturePixels) {
  const RectCase& c = GetParam();
  EXPECT_EQ(window_rect_in_image(c.r, c.mx, c.my, c.mw, c.mh, c.cw, c.ch), c.want);
}

// The monitor's origin is subtracted first, then the edges are scaled and clamped to the capture.
// With the origin at -1280, a left edge of -1200 becomes 80. In the scaled case, edges 11 and 21
// are 1 and 11 from the origin; at 1.5 they are 1.5 and 16.5, widened to 1 and 17, so the width is
// 16. Rounding outwards keeps partly covered pixels in the cut.
INSTANTIATE_TEST_SUITE_P(
    Rects, WindowRectTable,
    ::testing::Values(
        RectCase{
            "inside", {100, 50, 500, 350}, 0, 0, 1920, 1080, 1920, 1080, Rect{100, 50, 400, 300}},
        // A monitor left of and above the primary one.
        RectCase{"negative_origin_monitor",
                 {-1200, -600, -200, -100},
                 -1280,
                 -720,
                 1280,
                 720,
                 1280,
                 720,
                 Rect{80, 120, 1000, 500}},
        // The window manager's frame reaches past the monitor's edges.
        RectCase{"frame_past_the_left_and_top",
                 {-8, -30, 700, 500},
                 0,
                 0,
                 1920,
                 1080,
                 1920,
                 1080,
                 Rect{0, 0, 700, 500}},
        RectCase{"frame_past_the_right_and_bottom",
                 {1800, 1000, 2000, 1200},
                 0,
                 0,
                 1920,
                 1080,
                 1920,
                 1080,
                 Rect{1800, 1000, 120, 80}},
        // Spanning two monitors: only the part on this one.
        RectCase{"spans_into_the_next_monitor",
                 {1700, 100, 2300, 400},
                 1920,
                 0,
                 1280,
                 1024,
                 1280,
                 1024,
                 Rect{0, 100, 380, 300}},
        // A capture at twice the monitor's size: floor at the start, ceil at the end.
        RectCase{
            "scaled_capture", {11, 11, 21, 21}, 10, 10, 100, 100, 150, 150, Rect{1, 1, 16, 16}},
        RectCase{"parked_far_off",
                 {-30000, -30000, -29000, -29500},
                 0,
                 0,
                 1920,
                 1080,
                 1920,
                 1080,
                 std::nullopt},
        RectCase{"right_of_the_monitor",
                 {1920, 0, 2000, 100},
                 0,
                 0,
                 1920,
                 1080,
                 1920,
                 1080,
                 std::nullopt},
        RectCase{"empty_width", {10, 10, 10, 100}, 0, 0, 1920, 1080, 1920, 1080, std::nullopt},
        RectCase{"inverted_height", {10, 100, 50, 10}, 0, 0, 1920, 1080, 1920, 1080, std::nullopt},
        RectCase{
            "monitor_without_width", {10, 10, 50, 50}, 0, 0, 0, 1080, 1920, 1080, std::nullopt}),
    [](const ::testing::TestParamInfo<RectCase>& i) { return std::string(i.param.name); });

// --- the snips on the fake ---

class HotkeySnipTest : public RoadTest {
 protected:
  // The hook is shared by the whole program, so each test starts with the pen editor reported
  // closed; otherwise a full-screen snip could turn into a feedback grab.
  HotkeySnipTest() {
    hotkey_snip_hooks().pen_editor_open = [](app::App&) { return false; };
  }
  // Puts the real pen check back, so that a hook replaced by one test does not reach the next.
  ~HotkeySnipTest() override { hotkey_snip_hooks() = HotkeySnipHooks{pen::pen_busy}; }

  static constexpr WindowId kChat = 1, kHub = 2, kViewer = 3;

  // The hub carries the program's own pid, which is what sets it apart from the two foreign
  // windows. It overlaps the chat: (500, 700) lies in both, while (1800, 1000) lies in none of the
  // three.
  void add_desktop() {
    add_app_window(kChat, 100, "C:\\apps\\Slack.exe", {0, 0, 1000, 800}, "general");
    add_app_window(kViewer, 300, "C:\\apps\\viewer.exe", {1200, 300, 400, 300}, "  photo.png ");
    add_app_window(kHub, kOwnPid, "C:\\tarvo\\tarvo.exe", {300, 500, 600, 400}, "Tarvo Coop");
  }

  // Which of the program's own windows the snip put away before it looked.
  bool stashed_before_capture() {
    auto log = fake.log.entries();
    auto stash = std::find(log.begin(), log.end(), "overlay: set_position -30000,-30000");
    auto perch_stash = std::find(log.begin(), log.end(), "perch: set_position -30000,-30000");
    return stash != log.end() && perch_stash != log.end();
  }

  // Decodes the PNG of the newest waiting snip. A failed decode is recorded without stopping the
  // test and yields an empty picture, so check the size before reading pixels.
  Image stored() {
    auto img = png::decode_rgba(tarvo::testing::read_file(*last_waiting().image_path));
    EXPECT_TRUE(img) << img.error();
    return img ? *img : Image{};
  }
  // The caller must keep x and y inside the picture. Rows are packed without padding: in a
  // 2200-wide picture (100, 100) starts at byte (100 * 2200 + 100) * 4 = 880400.
  static platform::Rgba pixel(const Image& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  // Runs f and returns what it wrote to stderr, where the snips report their failures.
  std::string run_capturing_stderr(const std::function<void()>& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(HotkeySnipTest, FullScreenPastesTheShrunkMonitorIntoTheWindowInFront) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(1920, 0, 3840, 2160)};
  // On the second monitor, which spans x 1920 to 5759, although the chat window in front is on the
  // first: the pointer picks the monitor and the focus picks the destination.
  pointer.cursor = Point{3000, 1000};
  add_desktop();
  windows.set_foreground_window(kChat);
  snip_full_screen(app);
  ASSERT_EQ(screen.calls(), (std::vector<Rect>{{1920, 0, 3840, 2160}}));
  EXPECT_TRUE(stashed_before_capture());
  EXPECT_TRUE(logged("clipboard: set_image 2200x1237 private"));
  EXPECT_TRUE(logged("windows.set_foreground 1"));
  // The V of the paste keystroke; without it the picture would merely sit on the clipboard.
  EXPECT_TRUE(logged("input: V down"));
  coop::CoopSnip s = last_waiting();
  EXPECT_EQ(s.method, coop::CaptureMethod::Fullscreen);
  EXPECT_EQ(s.source, std::nullopt);  // a full-screen snip has no source application
  EXPECT_EQ(s.target, "Slack.exe");
  EXPECT_EQ(s.outcome, coop::SnipOutcome::Delivered);
  Image img = stored();
  EXPECT_EQ(img.width, 2200u);
  EXPECT_EQ(img.height, 1237u);
  EXPECT_FALSE(snipping());
  // No courier: the overlay stays where the stash put it, and shows nothing.
  EXPECT_EQ(overlay->position, (Point{-30000, -30000}));
  EXPECT_TRUE(evals(overlay).empty());
}

TEST_F(HotkeySnipTest, ASnipKeptInTheCoopSaysSoOnThePerch) {
  add_desktop();
  struct Case {
    const char* name;
    bool full_screen;
    std::optional<WindowId> foreground;
    const char* slack_tier;  // nullptr: the built-in one
    const char* want;        // nullptr: no note; the note is HTML
  } cases[] = {
      {"full screen, nowhere to land", true, std::nullopt, nullptr,
       "Tarvo note: Full-screen snip&#39;s in the Coop"},
      {"window of a Never app", false, kChat, "never",
       "Tarvo note: Slack is a no-fly zone \u2014 snip&#39;s in the Coop"},
      {"full screen that landed", true, kChat, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A window remembered from earlier could serve as a destination, and the first case needs to
    // have none.
    settings::reset_last_foreign_window();
    {
      // The inner scope gives the settings lock back before the snip runs.
      auto g = app.state<settings::SettingsState>().lock();
      // Drops the "never" of the second case, which would otherwise keep the third case's snip
      // from landing in Slack.
      g->settings.destinations.clear();
      // The key is in lower case though the window's program is Slack.exe; the second case passes
      // only if the two are matched regardless of case.
      if (c.slack_tier) g->settings.destinations["slack.exe"] = c.slack_tier;
    }
    windows.set_foreground_window(c.foreground);
    pointer.cursor = Point{500, 400};
    ::testing::internal::CaptureStdout();
    if (c.full_screen)
      snip_full_screen(app);
    else
      snip_window(app, false);
    std::string out = ::testing::internal::GetCapturedStdout();
    if (c.want)
      EXPECT_NE(out.find(c.want), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("Tarvo note"), std::string::npos) << out;
  }
}

// With the hub in front, the remembered chat window must not win: the paste goes to window 2, and
// the picture is still on the clipboard afterwards.
TEST_F(HotkeySnipTest, FullScreenOverTheHubPastesIntoTheHub) {
  add_desktop();
  settings::foreground_event_callback(app, kChat);  // the user came from the chat
  windows.set_foreground_window(kHub);
  snip_full_screen(app);
  EXPECT_TRUE(logged("windows.set_foreground 2"));
  EXPECT_FALSE(logged("windows.set_foreground 1"));
  coop::CoopSnip s = last_waiting();
  EXPECT_EQ(s.target, "tarvo.exe");
  EXPECT_EQ(s.outcome, coop::SnipOutcome::Unconfirmed);
  EXPECT_TRUE(clipboard.image.has_value());
}

TEST_F(HotkeySnipTest, AllMonitorsMakeOnePictureOfTheirBoundingBox) {
  // The box runs from (0, 0) to (3200, 1080). The second monitor covers just y 200 to 919 of its
  // columns, which leaves strips that no monitor fills.
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(1920, 200, 1280, 720)};
  app.state<settings::SettingsState>().lock()->settings.fullscreen_all_monitors = true;
  snip_full_screen(app);
  EXPECT_EQ(screen.calls().size(), 2u);
  // 3200x1080 as a whole, shrunk by 2200/3200.
  EXPECT_TRUE(logged("clipboard: set_image 2200x742 private"));
  Image img = stored();
  EXPECT_EQ(img.width, 2200u);
  EXPECT_EQ(img.height, 742u);
  // Below the second monitor nothing was covered: transparent black.
  EXPECT_EQ(pixel(img, 2100, 50), (platform::Rgba{0, 0, 0, 0}));
  // At 3200/2200 this is about (145, 145) on the desktop, inside the first monitor and therefore
  // opaque.
  EXPECT_EQ(pixel(img, 100, 100).a, 255);
}

TEST_F(HotkeySnipTest, AFailedFullScreenCaptureEndsTheSnip) {
  // The fake keeps failing until this is reset.
  screen.fail = "XShmGetImage failed";
  std::string err = run_capturing_stderr([&] { snip_full_screen(app); });
  EXPECT_NE(err.find("Tarvo full-screen: capture failed: XShmGetImage failed"), std::string::npos)
      << err;
  EXPECT_FALSE(snipping());
  EXPECT_EQ(waiting(), 0u);
  // The next snip is not refused.
  screen.fail.reset();
  // Succeeds only if the failed snip gave the flag back.
  snip_full_screen(app);
  EXPECT_EQ(waiting(), 1u);
}

TEST_F(HotkeySnipTest, FullScreenDuringAMouseSnipDoesNothing) {
  snip_flags().snipping = true;
  snip_full_screen(app);
  EXPECT_TRUE(screen.calls().empty());
  EXPECT_EQ(waiting(), 0u);
  // The flag belongs to the mouse snip; clearing it here would let another snip start over one
  // that is still running.
  EXPECT_TRUE(snipping());
}

TEST_F(HotkeySnipTest, WithThePenEditorOpenItIsTheFeedbackGrab) {
  hotkey_snip_hooks().pen_editor_open = [](app::App&) { return true; };
  pointer.monitor_list = {FakePointer::monitor(0, 0, 3840, 2160, true)};
  // The editor is on screen over the monitor.
  overlay->position = {0, 0};
  overlay->ignore_cursor = false;
  // The open editor holds the flag itself, so the editor has to be looked at before the busy
  // check, or the grab would be refused like any second snip.
  snip_flags().snipping = true;
  snip_full_screen(app);
  EXPECT_EQ(screen.calls().size(), 1u);
  EXPECT_FALSE(stashed_before_capture());  // the editor and its markup are in the picture
  EXPECT_EQ(overlay->position, (Point{0, 0}));
  EXPECT_TRUE(logged("clipboard: set_image 2200x1237 private"));
  EXPECT_FALSE(logged("input: V down"));  // kept, not pasted
  coop::CoopSnip s = last_waiting();
  EXPECT_EQ(s.source, "Tarvo markup");
  EXPECT_EQ(s.target, std::nullopt);
  EXPECT_EQ(s.outcome, coop::SnipOutcome::Gathered);
  EXPECT_EQ(s.method, coop::CaptureMethod::Fullscreen);
  // The toast is the last thing sent to the overlay page, as the sign that the grab was kept.
  EXPECT_EQ(evals(overlay).back(), kFeedbackToastHook);
  EXPECT_TRUE(snipping());  // the editor stays open
}

TEST_F(HotkeySnipTest, AFailedFeedbackGrabLeavesTheEditorAlone) {
  hotkey_snip_hooks().pen_editor_open = [](app::App&) { return true; };
  snip_flags().snipping = true;
  screen.fail = "no picture";
  std::string err = run_capturing_stderr([&] { snip_full_screen(app); });
  EXPECT_NE(err.find("Tarvo feedback grab failed: no picture"), std::string::npos) << err;
  EXPECT_TRUE(snipping());
  EXPECT_EQ(waiting(), 0u);
  // No toast either, since nothing was kept.
  EXPECT_TRUE(evals(overlay).empty());
}

TEST_F(HotkeySnipTest, WindowHotkeyTakesTheWindowUnderThePointer) {
  add_desktop();
  windows.set_foreground_window(kChat);  // another window has the focus
  pointer.cursor = Point{1300, 400};     // over the viewer
  snip_window(app, true);
  EXPECT_TRUE(stashed_before_capture());
  ASSERT_EQ(screen.calls().size(), 1u);
  // The whole monitor is captured and the window cut out of it afterwards.
  EXPECT_EQ(screen.calls()[0], (Rect{0, 0, 1920, 1080}));
  // Delivered to the window the user came from.
  EXPECT_TRUE(logged("windows.set_foreground 1"));
  coop::CoopSnip s = last_waiting();
  EXPECT_EQ(s.method, coop::CaptureMethod::Window);
  EXPECT_EQ(s.source, "viewer.exe");
  EXPECT_EQ(s.target, "Slack.exe");
  Image img = stored();
  // Stops here on a wrong size, because the pixel reads below do not check their bounds.
  ASSERT_EQ(img.width, 400u);
  ASSERT_EQ(img.height, 300u);
  EXPECT_EQ(pixel(img, 0, 0), FakeScreen::pattern(1200, 300));
  // The last pixel is 1200 + 399 across and 300 + 299 down. At 400x300 the cut is under the size
  // limit, so pixels can be compared exactly.
  EXPECT_EQ(pixel(img, 399, 299), FakeScreen::pattern(1599, 599));
  EXPECT_FALSE(snipping());
}

// The window under the pointer is the source when asked for and found; otherwise the source is the
// window the user came from, which is also where the snip goes. That origin is the window in
// front, or the last foreign one when the hub is in front.
TEST_F(HotkeySnipTest, WhichWindowIsTakenAndWhereItGoes) {
  add_desktop();
  struct Case {
    const char* name;
    bool under_cursor;
    std::optional<Point> cursor;
    std::optional<WindowId> foreground;
    WindowId last_foreign;  // 0: none yet
    std::optional<std::string> source, target;
    bool stashed;
  } cases[] = {
      {"pointer over the desktop: the origin", true, Point{1800, 1000}, kViewer, 0, "viewer.exe",
       "viewer.exe", true},
      {"cursor unreadable: the origin", true, std::nullopt, kChat, 0, "Slack.exe", "Slack.exe",
       true},
      {"perch menu: the window the user came from", false, Point{1300, 400}, kHub, kChat,
       "Slack.exe", "Slack.exe", true},
      // Our own window is captured where it stands, overlay and perch left alone.
      {"pointer over the hub", true, Point{500, 700}, kChat, 0, "Tarvo", "Slack.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stash entries from the previous rounds would otherwise make the hub case look stashed.
    fake.log.clear();
    settings::reset_last_foreign_window();
    if (c.last_foreign != 0) settings::foreground_event_callback(app, c.last_foreign);
    windows.set_foreground_window(c.foreground);
    pointer.cursor = c.cursor;
    snip_window(app, c.under_cursor);
    coop::CoopSnip s = last_waiting();
    EXPECT_EQ(s.source, c.source);
    EXPECT_EQ(s.target, c.target);
    EXPECT_EQ(stashed_before_capture(), c.stashed);
    EXPECT_FALSE(snipping());
  }
}

// The hub does not stand in as the origin. The snip gives up before it moves the overlay or
// captures anything.
TEST_F(HotkeySnipTest, NoWindowToCapture) {
  add_desktop();
  windows.set_foreground_window(kHub);  // ours, and no other program's window before it
  std::string err = run_capturing_stderr([&] { snip_window(app, false); });
  EXPECT_NE(err.find("Tarvo window snip: no window to capture"), std::string::npos) << err;
  EXPECT_TRUE(screen.calls().empty());
  EXPECT_FALSE(stashed_before_capture());
  EXPECT_FALSE(snipping());
  EXPECT_EQ(waiting(), 0u);
}

// Bounds that are missing and bounds with no width give the same message; bounds with a real size
// but no overlap with a monitor give another.
TEST_F(HotkeySnipTest, WindowCaptureFailuresEndTheSnip) {
  struct Case {
    const char* name;
    std::optional<Rect> rect;
    std::optional<std::string> screen_error;
    const char* line;
  } cases[] = {
      {"no bounds", std::nullopt, std::nullopt,
       "Tarvo window snip: capture failed: window rect unavailable"},
      {"empty bounds", Rect{10, 10, 0, 50}, std::nullopt,
       "Tarvo window snip: capture failed: window rect unavailable"},
      {"parked far off-screen", Rect{-30000, -30000, 640, 480}, std::nullopt,
       "Tarvo window snip: capture failed: window is off-screen"},
      {"the capture fails", Rect{10, 10, 100, 100}, std::string("XShmGetImage failed"),
       "Tarvo window snip: capture failed: XShmGetImage failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows.add_window({7, 700, "C:\\apps\\odd.exe", "odd", c.rect});
    windows.set_foreground_window(7);
    // Set every round, so an empty value also clears an error left from before.
    screen.fail = c.screen_error;
    std::string err = run_capturing_stderr([&] { snip_window(app, false); });
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_FALSE(snipping());
    EXPECT_EQ(waiting(), 0u);
  }
}

// The window runs from x -700 to 500. The left monitor ends at x 0, so 700 of its 1200 columns are
// kept and the 500 on the primary are dropped.
TEST_F(HotkeySnipTest, AWindowAcrossTwoMonitorsIsCutOnTheOneHoldingItsCentre) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(-1280, 200, 1280, 720)};
  // Centre (-100, 400): on the left monitor.
  windows.add_window({8, 800, "C:\\apps\\wide.exe", "wide", Rect{-700, 300, 1200, 200}});
  windows.set_foreground_window(8);
  snip_window(app, false);
  ASSERT_EQ(screen.calls(), (std::vector<Rect>{{-1280, 200, 1280, 720}}));
  Image img = stored();
  EXPECT_EQ(img.width, 700u);
  EXPECT_EQ(img.height, 200u);
  EXPECT_EQ(pixel(img, 0, 0), FakeScreen::pattern(-700, 300));
}

TEST_F(HotkeySnipTest, AWindowSnipDuringAnotherSnipDoesNothing) {
  add_desktop();
  windows.set_foreground_window(kChat);
  snip_flags().snipping = true;
  snip_window(app, true);
  EXPECT_TRUE(screen.calls().empty());
  // Still set, as the refused snip did not own it.
  EXPECT_TRUE(snipping());
}

// Focus, remembered window and pointer disagree here on purpose: the chat in front wins over the
// viewer, which is both remembered and under the pointer.
TEST_F(HotkeySnipTest, ThePerchMenuItemsStartTheSnips) {
  add_desktop();
  settings::foreground_event_callback(app, kViewer);
  windows.set_foreground_window(kChat);
  pointer.cursor = Point{1300, 400};  // over the viewer: the menu ignores the pointer
  app::handle_menu_event(app, "perch_fullscreen");
  EXPECT_EQ(last_waiting().method, coop::CaptureMethod::Fullscreen);
  app::handle_menu_event(app, "perch_snip_window");
  coop::CoopSnip s = last_waiting();
  EXPECT_EQ(s.method, coop::CaptureMethod::Window);
  EXPECT_EQ(s.source, "Slack.exe");
  // Both snips are waiting; the second did not replace the first.
  EXPECT_EQ(waiting(), 2u);
}

}  // namespace
}  // namespace tarvo::capture
