// With and without a compositing manager: nothing clear of the overlay lies
// over the screen where nothing composites (it would be black there); the
// platform's own layers draw instead, and the pen's page gets the screen
// behind it to stand on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "capture/road_fixture.h"
#include "capture/snip.h"
#include "coop/enqueue.h"
#include "coop/index_file.h"
#include "pen/pen_cases.h"
#include "pen/pen_hold.h"
#include "pen/pen_scheme.h"
#include "pen/pen_state.h"
#include "settings/foreground.h"

namespace tarvo::capture {
namespace {

using platform::Point;
using testing::RoadTest;

constexpr Point kParked{-30000, -30000};
constexpr const char* kPenBackdrop = "window.__tarvoPenBackdrop && window.__tarvoPenBackdrop(";

class CompositorTest : public RoadTest {
 protected:
  CompositorTest() {
    follow_layer.set_available(true);
    settings::mouse_hook_shared().hook_app_handle = &app;
    // As the program wires them.
    fake.host.set_composited_handler([this](bool on) { compositing_changed(app, on); });
    fake.host.register_scheme("tarvo-pen", [this](const platform::SchemeRequest& r) {
      return pen::serve_pen_image(app, r);
    });
  }
  ~CompositorTest() override { settings::mouse_hook_shared().hook_app_handle = nullptr; }

  void start_snip(int32_t x, int32_t y) {
    press(x, y);
    begin_snip(app, "mouse");
  }
  bool told(const char* prefix) const { return told_since(prefix, 0); }
  bool told_since(const char* prefix, size_t from) const {
    std::vector<std::string> all = overlay->scripts();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) return true;
    return false;
  }
  // A session Ctrl+drag the pen takes.
  void session_cut() {
    arm_session(true);
    press(10, 10);
    settings::mouse_hook_shared().left_drag = true;
    begin_snip(app, "mouse");
    fake.host.run_posted();
    release(26, 26);
    finish_cut(app);
    fake.host.run_posted();
  }
};

TEST_F(CompositorTest, TheDragLiesOverTheScreenOnlyWhereItsClearPartsShowClear) {
  struct Case {
    const char* name;
    bool composited, native;
    bool over;  // the overlay lies over the monitor during the drag
  } cases[] = {
      {"a compositor, the layer draws", true, true, true},
      {"no compositor, the layer draws", false, true, false},
      // Nothing else could show the page's selection.
      {"no compositor, the page draws", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.host.set_composited(c.composited);
    layer.set_draws_selection(c.native);
    start_snip(300, 200);
    EXPECT_TRUE(layer.shown());
    EXPECT_TRUE(overlay_shown());
    EXPECT_EQ(overlay->position, (c.over ? Point{0, 0} : kParked));
    // Parked, it takes no clicks of the drag either.
    EXPECT_EQ(overlay->ignore_cursor, !c.over);
    EXPECT_TRUE(told("window.__tarvoShow(\"mouse\", 1920, 1080,"));
    idle_overlay(app);
    EXPECT_FALSE(layer.shown());
  }
}

TEST_F(CompositorTest, TarvoModeLeavesTheDesktopBareWhereNothingComposites) {
  struct Case {
    const char* name;
    bool composited, native;
    bool over;
  } cases[] = {
      {"a compositor", true, true, true},
      {"no compositor, the platform draws the bird", false, true, false},
      {"no compositor, the page draws the bird", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.host.set_composited(c.composited);
    follow_layer.set_available(c.native);
    arm_session(true);
    follow_start(app, "summon");
    EXPECT_EQ(overlay->position, (c.over ? Point{0, 0} : kParked));
    EXPECT_TRUE(overlay->ignore_cursor);
    EXPECT_EQ(follow_layer.shown().has_value(), c.native);
    follow_stop(app);
    arm_session(false);
  }
}

TEST_F(CompositorTest, ACompositorStoppingLiveTakesTheClearOverlayOffTheScreen) {
  struct Case {
    const char* name;
    bool follow;  // else a drag
  } cases[] = {{"Tarvo Mode", true}, {"a drag", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.host.set_composited(true);
    if (c.follow) {
      arm_session(true);
      follow_start(app, "summon");
    } else {
      start_snip(300, 200);
    }
    ASSERT_EQ(overlay->position, (Point{0, 0}));
    fake.host.set_composited(false);
    EXPECT_EQ(overlay->position, kParked);
    EXPECT_TRUE(overlay->ignore_cursor);
    // What the platform draws stays: the bird, or the frozen drag.
    if (c.follow)
      EXPECT_TRUE(follow_layer.shown().has_value());
    else
      EXPECT_TRUE(layer.shown());
    // Back again: nothing jumps; the next show lays the overlay as it may.
    fake.host.set_composited(true);
    EXPECT_EQ(overlay->position, kParked);
    if (c.follow) {
      follow_stop(app);
      arm_session(false);
    } else {
      idle_overlay(app);
    }
  }
}

TEST_F(CompositorTest, AtRestACompositorChangeMovesNothing) {
  fake.host.set_composited(true);
  fake.log.clear();
  fake.host.set_composited(false);
  EXPECT_FALSE(logged("overlay: set_position -30000,-30000"));
  EXPECT_EQ(overlay->position, kParked);
}

TEST_F(CompositorTest, ThePenStandsOnTheCutsFrozenFrameWhereNothingComposites) {
  add_app_window(tarvo::testing::kEditor, 900, "/usr/bin/editor.exe", {0, 0, 800, 600}, "notes");
  windows.set_foreground_window(tarvo::testing::kEditor);
  settings::foreground_event_callback(app, tarvo::testing::kEditor);
  for (bool composited : {true, false}) {
    SCOPED_TRACE(composited ? "a compositor" : "no compositor");
    fake.host.set_composited(composited);
    const size_t before = overlay->scripts().size();
    session_cut();
    auto held = app.state<pen::PenState>().lock()->held;
    ASSERT_TRUE(held);
    EXPECT_EQ(held->backdrop.empty(), composited);
    EXPECT_EQ(told_since(kPenBackdrop, before), !composited);
    platform::SchemeResponse r = fake.host.fetch("tarvo-pen", "/backdrop.jpg");
    EXPECT_EQ(r.status, composited ? 404 : 200);
    if (!composited) {
      // The page is told after the count, which resets the pen's page.
      EXPECT_EQ(overlay->scripts().back().rfind(kPenBackdrop, 0), 0u);
      EXPECT_NE(overlay->scripts().back().find(fmt::format("backdrop.jpg?t={}", held->token)),
                std::string::npos);
      EXPECT_EQ(r.content_type, "image/jpeg");
      EXPECT_EQ(r.body.substr(0, 2), "\xff\xd8");
      // The snip itself is still the snip.
      EXPECT_EQ(fake.host.fetch("tarvo-pen", "/pen.jpg?t=1").body, held->jpeg);
    }
    pen::flush_pen(app);
    arm_session(false);
    fake.host.run_posted();
  }
}

TEST_F(CompositorTest, ACoopSnipOpenedInThePenStandsOnTheScreenAsItWas) {
  ASSERT_TRUE(coop::coop_dirs(app));
  platform::Image img;
  img.width = img.height = 16;
  img.rgba.assign(16 * 16 * 4, 200);
  ASSERT_TRUE(coop::enqueue_snip(app, img, std::string("paint.exe"), std::nullopt,
                                 coop::SnipOutcome::Unconfirmed, coop::CaptureMethod::Fast));
  const std::string id = last_waiting().id;
  fake.host.set_composited(false);
  auto a = fake.host.call("overlay", "pen_edit_coop", fmt::format(R"({{"id":"{}"}})", id));
  fake.host.run_posted();
  ASSERT_TRUE(a.resolved) << a.error;
  // The monitor under the cursor, as it is behind the editor.
  ASSERT_EQ(screen.calls().size(), 1u);
  EXPECT_EQ(screen.calls()[0], (platform::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(overlay->position, (Point{0, 0}));
  EXPECT_EQ(fake.host.fetch("tarvo-pen", "/backdrop.jpg").status, 200);
  EXPECT_EQ(overlay->scripts().back().rfind(kPenBackdrop, 0), 0u);
  (void)fake.host.call("overlay", "pen_discard");
  fake.host.run_posted();
}

}  // namespace
}  // namespace tarvo::capture
