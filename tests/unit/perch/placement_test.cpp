/*
 * Checks where the perch window is placed, how large it is, what its page is told and when it is
 * moved again. The tests set up fake monitors, a cursor position, dock settings and perch flags,
 * then run sync_perch, a page command or a pass of the monitor watcher, and compare the window
 * with worked-out coordinates. Monitor sizes and window positions are in physical pixels, so base
 * sizes such as 96x170 are multiplied by the scale. The order of entries in the action log matters
 * as well, since the page has to hear of a change before the window makes it.
 */
#include "perch/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/road_fixture.h"
#include "support/case_name.h"

namespace tarvo::perch {
namespace {

using capture::testing::RoadTest;
using platform::Point;
using platform::Size;
using platform::fake::FakeAnswer;
using platform::fake::FakePointer;

// The complete set of calls, in order, that one layout sends for a closed perch docked right and
// bottom with no session. Both layout arguments turn true for a left and top dock.
const std::vector<std::string> kHooks = {
    "window.__perchLayout && window.__perchLayout(false, false)",
    "window.__perchWake && window.__perchWake()",
    "window.__perchSession && window.__perchSession(false)",
    "window.__perchDrawer && window.__perchDrawer(false)",
};

class PlacementTest : public RoadTest {
 protected:
  // Takes effect at the next layout; changing the settings moves nothing by itself. The guard is
  // held until the function returns.
  void dock(const std::string& side, const std::string& vertical) {
    auto g = app.state<settings::SettingsState>().lock();
    g->settings.perch_side = side;
    g->settings.perch_vertical = vertical;
  }
  // One 1920x1080 monitor at the origin with its work area's top and bottom.
  void one_monitor(double scale, int32_t work_top = 0, int32_t work_bottom = 1080) {
    platform::Monitor m = FakePointer::monitor(0, 0, 1920, 1080, true, scale);
    m.work_area = {0, work_top, 1920, uint32_t(work_bottom - work_top)};
    pointer.monitor_list = {m};
    // The window reports a scale of its own, so it is set to the monitor's to keep the two from
    // disagreeing.
    perch->scale = scale;
  }
  Size size() { return *perch->outer_size(); }
  // Counts attempts from the log, not changes: a resize that fails or lands on the same values
  // still counts if it was logged.
  size_t moves() {
    size_t n = 0;
    for (const auto& e : fake.log.entries())
      if (e.rfind("perch: set_position", 0) == 0 || e.rfind("perch: set_size", 0) == 0) ++n;
    return n;
  }
};

// One layout input and the rectangle it must give. The fit is the height the page asked for in
// base pixels, with 0 for none.
struct GeometryCase {
  const char* name;
  double scale;
  int32_t work_top, work_bottom;
  const char* side;
  const char* vertical;
  bool open, note_out;
  int32_t fit;
  Size size;
  Point at;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class GeometryTable : public PlacementTest, public ::testing::WithParamInterface<GeometryCase> {};

// The flags are written directly, with no command in between, so sync_perch has to work out the
// whole shape from the state it finds.
TEST_P(GeometryTable, DocksBySideAndThirdWithTheShapesSize) {
  const GeometryCase& c = GetParam();
  one_monitor(c.scale, c.work_top, c.work_bottom);
  dock(c.side, c.vertical);
  perch_flags().drawer_open = c.open;
  perch_flags().note_out = c.note_out;
  perch_flags().fit_height = c.fit;
  sync_perch(app);
  EXPECT_EQ(size(), c.size);
  EXPECT_EQ(perch->position, c.at);
}

// The thirds come from the full monitor height, not the work area. A bottom dock puts the lower
// edge at two thirds plus 34: 720 + 34 = 754, so a closed perch of 170 starts at 584 and a taller
// one grows upwards. A top dock puts the upper edge at 360 - 34 = 326 even when the work area ends
// at 1040. A fit of 900 is cut to 706, because the window may not start above 48 (754 - 48). An
// open drawer gets at least 180. At scale 1.5 the sums are 286 * 1.5 = 429 and 720 + 51 - 255 =
// 516.
INSTANTIATE_TEST_SUITE_P(
    Shapes, GeometryTable,
    ::testing::Values(
        GeometryCase{"closed at scale 1.5", 1.5, 0, 1080, "right", "bottom", false, false, 0,
                     {144, 255}, {1776, 516}},
        GeometryCase{"note band at scale 1.5", 1.5, 0, 1080, "right", "bottom", false, true, 0,
                     {429, 255}, {1491, 516}},
        GeometryCase{"open at the top", 1.0, 0, 1040, "right", "top", true, false, 400,
                     {272, 400}, {1648, 326}},
        GeometryCase{"open on the left limited by the room", 1.0, 0, 1080, "left", "bottom", true,
                     false, 900, {272, 706}, {0, 48}},
        GeometryCase{"open with a small fit gets 180", 1.0, 0, 1080, "left", "bottom", true, false,
                     100, {272, 180}, {0, 574}},
        GeometryCase{"a negative fit counts as none", 1.0, 0, 1080, "right", "bottom", true, false,
                     -50, {272, 180}, {1648, 574}},
        GeometryCase{"an unknown side and third are right and bottom", 1.0, 0, 1080, "middle",
                     "centre", false, false, 0, {96, 170}, {1824, 584}}),
    tarvo::testing::ByPrintedCase());

TEST_F(PlacementTest, TheStandInBirdSitsWhereThePagesRestingBirdWillUntilThePagePaints) {
  struct Case {
    const char* name;
    double scale;
    const char* side;
    const char* vertical;
    platform::Rect area, box;
  } cases[] = {
      {"right, bottom", 1.0, "right", "bottom", {1824, 584, 96, 170}, {1846, 690, 60, 60}},
      {"left, top", 1.0, "left", "top", {0, 326, 96, 170}, {14, 330, 60, 60}},
      {"scale 1.5", 1.5, "right", "bottom", {1776, 516, 144, 255}, {1809, 675, 90, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    one_monitor(c.scale);
    dock(c.side, c.vertical);
    show_perch_stand_in(app);
    ASSERT_TRUE(fake.host.stand_in.has_value());
    EXPECT_EQ(fake.host.stand_in->label, "perch");
    EXPECT_EQ(fake.host.stand_in->area, c.area);
    EXPECT_EQ(fake.host.stand_in->box, c.box);
    EXPECT_EQ(fake.host.stand_in->picture, (Size{96, 90}));
    // The closed perch takes the same place, and its first frame ends it.
    sync_perch(app);
    EXPECT_EQ(perch->position, (Point{c.area.x, c.area.y}));
    fake.host.send_window_event({"coop", platform::WindowEventKind::PagePainted});
    EXPECT_TRUE(fake.host.stand_in.has_value());
    fake.host.send_window_event({"perch", platform::WindowEventKind::PagePainted});
    EXPECT_FALSE(fake.host.stand_in.has_value());
  }
}

// The cursor is read afresh on each call, so the same monitor list gives three answers as it
// changes. Both an unreadable cursor and one outside all monitors fall back to the primary.
TEST_F(PlacementTest, TakesTheMonitorUnderTheCursorElseThePrimary) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(1920, 200, 1280, 1024)};
  pointer.cursor = Point{2000, 300};
  sync_perch(app);
  // Two thirds of 1024 rounds down to 682, and the monitor's own origin is added on both axes,
  // giving 3104 and 746.
  EXPECT_EQ(perch->position, (Point{1920 + 1280 - 96, 200 + 682 + 34 - 170}));
  pointer.cursor = std::nullopt;  // unreadable: the primary one
  sync_perch(app);
  EXPECT_EQ(perch->position, (Point{1824, 584}));
  pointer.cursor = Point{5000, 5000};  // on no monitor
  sync_perch(app);
  EXPECT_EQ(perch->position, (Point{1824, 584}));
}

// Neither rule finds a monitor here: the cursor cannot be read and the one monitor is not primary.
// The layout then stops before it tells the page anything.
TEST_F(PlacementTest, WithoutAMonitorOrAPerchNothingHappens) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, false)};
  pointer.cursor = std::nullopt;
  fake.log.clear();
  sync_perch(app);
  EXPECT_EQ(moves(), 0u);
  EXPECT_TRUE(evals(perch).empty());
}

// The tolerance covers position and size, here 2, 2, 1 and 2 px off, and keeps small differences
// from causing a move on each layout. The page is still told, since its state may have changed
// while the window's place did not.
TEST_F(PlacementTest, AWindowWithinTwoPixelsIsLeftAloneButStillTold) {
  perch->position = {1826, 582};  // 2 px off each way
  perch->size = {97, 168};
  fake.log.clear();
  sync_perch(app);
  EXPECT_EQ(moves(), 0u);
  EXPECT_EQ(evals(perch), kHooks);

  // One value beyond the tolerance is enough for the whole rectangle to be set again: the size,
  // still within 2 px, is corrected as well.
  perch->position = {1827, 584};  // 3 px off
  sync_perch(app);
  EXPECT_EQ(perch->position, (Point{1824, 584}));
  EXPECT_EQ(size(), (Size{96, 170}));
}

// Placement moves the window for the size it asks for, then again for the size it finds. A right
// and bottom dock depends on this, because its top left corner is worked out from width and
// height: 1920 - 272 = 1648 first, then 1920 - 96 = 1824.
TEST_F(PlacementTest, TheSecondMoveFollowsTheSizeTheWindowReallyHas) {
  perch->size = {96, 170};
  perch->failing = {"set_size"};
  perch_flags().drawer_open = true;
  sync_perch(app);
  // Asked for 272x180; the window stayed 96x170, so its edges follow that.
  EXPECT_EQ(perch->position, (Point{1824, 584}));
  EXPECT_TRUE(logged("perch: set_position 1648,574"));
}

// While the overlay is up the perch goes far off the desktop in a single move. No resize and no
// page call follow, so the page keeps its state for the next real layout.
TEST_F(PlacementTest, ACutOnScreenOnlyParksThePerch) {
  capture::snip_flags().overlay_shown = true;
  perch->position = {1824, 584};
  fake.log.clear();
  sync_perch(app);
  EXPECT_EQ(perch->position, (Point{-30000, -30000}));
  EXPECT_EQ(moves(), 1u);
  EXPECT_TRUE(evals(perch).empty());
}

// The perch is raised after the overlay so that it ends up above it. The drawer call has to come
// before the resize, so that the page already knows its new state when the window takes the open
// size.
TEST_F(PlacementTest, TellsThePageBeforeTheWindowChangesThenRaisesTheOverlayThenThePerch) {
  dock("left", "top");
  arm_session(true);
  perch_flags().drawer_open = true;
  fake.log.clear();
  sync_perch(app);
  auto e = fake.log.entries();
  auto at = [&](const std::string& s) { return std::find(e.begin(), e.end(), s) - e.begin(); };
  EXPECT_LT(at("overlay: raise"), at("perch: raise"));
  EXPECT_LT(at("perch: eval window.__perchDrawer && window.__perchDrawer(true)"),
            at("perch: set_size 272x180"));
  EXPECT_EQ(evals(perch), (std::vector<std::string>{
                              "window.__perchLayout && window.__perchLayout(true, true)",
                              "window.__perchWake && window.__perchWake()",
                              "window.__perchSession && window.__perchSession(true)",
                              "window.__perchDrawer && window.__perchDrawer(true)",
                          }));
}

// The call returns with the window untouched and the page not told; both happen when the main
// thread runs its queue.
TEST_F(PlacementTest, OffTheMainThreadTheWorkIsPostedNotWaitedFor) {
  fake.host.main_thread = false;
  sync_perch(app);
  EXPECT_EQ(perch->position, (Point{}));
  EXPECT_TRUE(evals(perch).empty());
  fake.host.main_thread = true;
  fake.host.run_posted();
  EXPECT_EQ(perch->position, (Point{1824, 584}));
}

// Opening clears note_out because the open drawer needs no band; were the flag left set, closing
// would bring the wide shape back. The activity instant moves to now, 5,000 ms after arming.
TEST_F(PlacementTest, TheDrawerCommandOpensTakesTheBandInAndCountsAsActivity) {
  arm_session(true);
  fake.clock.advance(5000);
  perch_flags().note_out = true;
  auto a = fake.host.call("perch", "perch_drawer", R"({"open":true})");
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(perch_flags().drawer_open.load());
  EXPECT_FALSE(perch_flags().note_out.load());
  EXPECT_EQ(app.state<SessionState>().lock()->last_activity_ms, fake.clock.steady_ms());
  EXPECT_EQ(size(), (Size{272, 180}));
  // The argument has no default: a call without "open" is rejected.
  EXPECT_FALSE(fake.host.call("perch", "perch_drawer", "{}").resolved);
}

// A negative height is stored as 0, which means no fit. An unchanged height causes no new layout,
// which keeps a page that measures itself after each layout from going round in a loop.
TEST_F(PlacementTest, TheFitCommandStoresTheHeightAndReLaysAnOpenDrawerOnce) {
  auto layouts = [&] {
    return log_count("perch: eval window.__perchLayout && window.__perchLayout(false, false)");
  };
  EXPECT_TRUE(fake.host.call("perch", "perch_fit", R"({"height":-20})").resolved);
  EXPECT_EQ(perch_flags().fit_height.load(), 0);
  EXPECT_TRUE(fake.host.call("perch", "perch_fit", R"({"height":300})").resolved);
  EXPECT_EQ(layouts(), 0u);  // closed: only stored
  // Set directly because the drawer command would run a layout of its own and upset the count.
  perch_flags().drawer_open = true;
  EXPECT_TRUE(fake.host.call("perch", "perch_fit", R"({"height":400})").resolved);
  EXPECT_TRUE(fake.host.call("perch", "perch_fit", R"({"height":400})").resolved);
  EXPECT_EQ(layouts(), 1u);
  EXPECT_EQ(size(), (Size{272, 400}));
  // Not activity.
  arm_session(true);
  uint64_t armed_at = fake.clock.steady_ms();
  fake.clock.advance(1000);
  // This one does re-lay the drawer, as 410 differs from 400, yet the session's instant must stay:
  // the page reporting its height is not the user doing something.
  EXPECT_TRUE(fake.host.call("perch", "perch_fit", R"({"height":410})").resolved);
  EXPECT_EQ(app.state<SessionState>().lock()->last_activity_ms, armed_at);
}

// The watch object carries what the last pass saw from one call to the next, and run_posted
// returns how many jobs ran, so 1 means a layout was posted and 0 that the pass found nothing to
// do.
TEST_F(PlacementTest, TheWatcherFollowsTheCursorToAnotherMonitorOutsideASession) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true),
                          FakePointer::monitor(1920, 0, 1920, 1080)};
  MonitorWatch watch;
  watch_cursor_monitor_once(app, watch);  // the first pass always re-lays
  EXPECT_EQ(fake.host.run_posted(), 1u);
  EXPECT_EQ(perch->position, (Point{1824, 584}));
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 0u);

  pointer.cursor = Point{2500, 500};
  arm_session(true);
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 0u);  // a session keeps it where it is
  arm_session(false);
  capture::snip_flags().overlay_shown = true;
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 0u);
  capture::snip_flags().overlay_shown = false;
  // The cursor has not moved since the two blocked passes, so they must not have recorded its new
  // monitor as handled; otherwise the perch would never follow. The new place is 1920 + 1920 - 96
  // = 3744.
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 1u);
  EXPECT_EQ(perch->position, (Point{3744, 584}));
}

// A changed monitor is treated differently from a moved cursor: it re-docks the perch even during
// a session, because the edge it was docked to is no longer there. A cut on screen still holds
// both back.
TEST_F(PlacementTest, TheWatcherReDocksOnAResolutionChangeOrAMovedMonitor) {
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true)};
  pointer.cursor = Point{500, 500};
  MonitorWatch watch;
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 1u);
  EXPECT_EQ(perch->position, (Point{1824, 584}));

  // Smaller, the cursor still on it: docked on the new right edge.
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1600, 900, true)};
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 1u);
  // 1600 - 96 = 1504 across, and 600 + 34 - 170 = 464 down.
  EXPECT_EQ(perch->position, (Point{1504, 464}));
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 0u);

  // Back to full size during a session: the edge moved, so the perch does.
  arm_session(true);
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1920, 1080, true)};
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 1u);
  EXPECT_EQ(perch->position, (Point{1824, 584}));

  // A second monitor placed to the left, now under the cursor: the perch
  // docks there, in the session too.
  pointer.monitor_list = {FakePointer::monitor(0, 0, 1280, 1024),
                          FakePointer::monitor(1280, 0, 1920, 1080, true)};
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 1u);
  // 1280 - 96 = 1184, and two thirds of 1024 rounded down gives 682 + 34 - 170 = 546.
  EXPECT_EQ(perch->position, (Point{1184, 546}));
  arm_session(false);

  // A change while a cut is on screen waits for the cut to go.
  pointer.monitor_list = {FakePointer::monitor(0, 0, 3840, 2160, true)};
  capture::snip_flags().overlay_shown = true;
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 0u);
  capture::snip_flags().overlay_shown = false;
  watch_cursor_monitor_once(app, watch);
  EXPECT_EQ(fake.host.run_posted(), 1u);
  // 3840 - 96 = 3744, and 1440 + 34 - 170 = 1304.
  EXPECT_EQ(perch->position, (Point{3744, 1304}));
}

// An unset region and an empty one are opposites: unset leaves the whole window taking the mouse,
// empty leaves none of it. The page sends a flat list with four numbers to a rectangle: x, y,
// width, height.
TEST_F(PlacementTest, TheWindowTakesTheMouseOnlyWhereThePageDraws) {
  using platform::Rect;
  EXPECT_EQ(perch->input_region, std::nullopt);  // the whole window until the page says
  EXPECT_TRUE(fake.host.call("perch", "perch_shape", R"({"rects":[0,102,96,68,10,20,0,5]})").resolved);
  // A box of no size takes nothing.
  EXPECT_EQ(perch->input_region, (std::vector<Rect>{{0, 102, 96, 68}}));
  EXPECT_TRUE(fake.host.call("perch", "perch_shape", R"({"rects":[]})").resolved);
  EXPECT_EQ(perch->input_region, std::vector<Rect>{});  // nothing drawn, nothing taken

  // A null error means that the call must fail but its wording is not checked.
  struct Bad {
    const char* args;
    const char* error;
  } bad[] = {
      {R"({"rects":[0,0,10]})", "perch_shape: 3 numbers are not whole rectangles"},
      {R"({"rects":[0,0,10,-1]})", "perch_shape: rectangle 1 has a negative size"},
      {R"({"rects":[0,0,1.5,4]})", nullptr},
      {R"({"rects":"0,0,1,1"})", nullptr},
  };
  // A recognisable value put in by hand. A rejected call must leave the region as it was, with no
  // part of the bad list applied.
  perch->input_region = std::vector<Rect>{{1, 2, 3, 4}};
  for (const Bad& b : bad) {
    FakeAnswer a = fake.host.call("perch", "perch_shape", b.args);
    EXPECT_FALSE(a.resolved) << b.args;
    if (b.error != nullptr) {
      EXPECT_EQ(a.error, b.error);
    }
    EXPECT_EQ(perch->input_region, (std::vector<Rect>{{1, 2, 3, 4}})) << "kept after " << b.args;
  }
  std::string many = "[";
  // One more than the limit, each a valid rectangle, so that the count alone can be the reason for
  // the refusal.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "0,0,1,1";
  FakeAnswer a = fake.host.call("perch", "perch_shape", R"({"rects":)" + many + "]}");
  EXPECT_EQ(a.error, "perch_shape: 65 rectangles, at most 64");
}

}  // namespace
}  // namespace tarvo::perch
