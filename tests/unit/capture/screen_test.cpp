/*
 * Checks the capture of one monitor and of the whole desktop against monitor layouts held by the
 * fake pointer service. Expected pixels come from FakeScreen::pattern, computed from screen
 * coordinates, so a match shows that the right area was read and put in the right place. A test
 * sets the monitors and the cursor first, then captures through the app, whose platform points at
 * both fakes.
 */
#include "capture/screen.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_host.h"
#include "platform/fake/fake_pointer.h"
#include "platform/fake/fake_screen.h"
#include "support/temp_dir.h"

namespace tarvo::capture {
namespace {

using platform::Monitor;
using platform::Point;
using platform::Rgba;
using platform::fake::FakePointer;
using platform::fake::FakeScreen;

class ScreenTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  FakePointer pointer;
  FakeScreen screen;
  app::App app{[this] {
    platform::Platform p = fake.platform();
    p.pointer = &pointer;
    p.screen = &screen;
    return p;
  }()};

  static Rgba pixel(const MonitorCapture& c, uint32_t x, uint32_t y) {
    // Rows are packed, four bytes to a pixel. With a width of 130, pixel (50, 10) starts at byte
    // (10 * 130 + 50) * 4 = 5400. The point must lie inside the image, as nothing checks it here.
    const uint8_t* p = &c.image.rgba[(size_t(y) * c.image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(ScreenTest, CursorMonitorIsTheOneUnderTheCursorElseThePrimary) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 100, 50, true),
                          FakePointer::monitor(100, 0, 80, 40)};
  struct Case {
    std::optional<Point> cursor;
    int32_t want_x;
    uint32_t want_w;
  } cases[] = {
      {Point{150, 10}, 100, 80},  // on the second monitor
      {Point{99, 49}, 0, 100},    // last pixel of the first
      {Point{100, 45}, 0, 100},   // below the second (it is 40 high): nothing there, primary
      {std::nullopt, 0, 100},     // unreadable cursor: primary
  };
  for (const Case& c : cases) {
    pointer.cursor = c.cursor;
    auto shot = capture_cursor_monitor(app);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->origin_x, c.want_x);
    EXPECT_EQ(shot->image.width, c.want_w);
    EXPECT_EQ(pixel(*shot, 0, 0), FakeScreen::pattern(c.want_x, 0));
  }
}

TEST_F(ScreenTest, NoPrimaryAndNoCursorMonitorIsAnError) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 100, 50, false)};
  pointer.cursor = Point{500, 500};
  auto shot = capture_cursor_monitor(app);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "no primary monitor found");
  // The error has to come before the screen is read at all.
  EXPECT_TRUE(screen.calls().empty());
}

TEST_F(ScreenTest, FacilityErrorsReachTheCaller) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 100, 50, true)};
  pointer.cursor = Point{1, 1};
  screen.fail = "shared memory refused";
  EXPECT_EQ(capture_cursor_monitor(app).error(), "shared memory refused");
  EXPECT_EQ(capture_all_monitors(app).error(), "shared memory refused");
  // Cleared so that the monitor listing is the only thing left to fail.
  screen.fail.reset();
  pointer.monitors_error = "randr gone";
  EXPECT_EQ(capture_all_monitors(app).error(), "randr gone");
}

TEST_F(ScreenTest, AllMonitorsMakeOneBoundingBoxWithTransparentGaps) {
  // A monitor left of and above the primary one, and one lower on the right
  // with a gap between them.
  pointer.monitor_list = {FakePointer::monitor(0, 0, 40, 30, true),
                          FakePointer::monitor(-50, -10, 30, 20),
                          FakePointer::monitor(60, 20, 20, 20)};
  pointer.cursor = Point{5, 5};
  auto all = capture_all_monitors(app);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->origin_x, -50);
  EXPECT_EQ(all->origin_y, -10);
  EXPECT_EQ(all->image.width, 130u);  // -50 .. 80
  EXPECT_EQ(all->image.height, 50u);  // -10 .. 40
  // Turns a screen point into an image point: (60, 20) becomes (110, 30). The origin is subtracted
  // before the cast because screen coordinates can be negative.
  auto at = [&](int32_t sx, int32_t sy) {
    return pixel(*all, uint32_t(sx - all->origin_x), uint32_t(sy - all->origin_y));
  };
  // The first and last pixel of each monitor, so a placement wrong by one pixel shows.
  for (Point p :
       {Point{0, 0}, Point{39, 29}, Point{-50, -10}, Point{-21, 9}, Point{60, 20}, Point{79, 39}})
    EXPECT_EQ(at(p.x, p.y), FakeScreen::pattern(p.x, p.y)) << p.x << "," << p.y;
  // Some of these points touch a monitor's edge: the left monitor's last column is -21, and the
  // right one's first row is 20.
  for (Point p : {Point{-20, -10}, Point{45, 5}, Point{-50, 39}, Point{79, 19}, Point{50, 39}})
    EXPECT_EQ(at(p.x, p.y), (Rgba{0, 0, 0, 0})) << p.x << "," << p.y;
}

TEST_F(ScreenTest, OneMonitorAllEqualsTheCursorMonitor) {
  // An origin away from (0, 0) shows that both captures keep the monitor's own position.
  pointer.monitor_list = {FakePointer::monitor(-30, 5, 20, 10, true)};
  pointer.cursor = Point{-25, 7};
  auto all = capture_all_monitors(app);
  auto one = capture_cursor_monitor(app);
  ASSERT_TRUE(all);
  ASSERT_TRUE(one);
  EXPECT_EQ(all->origin_x, -30);
  EXPECT_EQ(all->origin_y, 5);
  EXPECT_EQ(all->image.rgba, one->image.rgba);
}

}  // namespace
}  // namespace tarvo::capture
