/*
 * Puts the capture code on an App whose platform services are fakes, so a test can lay out
 * monitors and windows, run a snip, and read the outcome from the app's state, the fakes and the
 * log. The fakes built on fake.log share one record, which lets a test compare the order of calls
 * across services. The helpers press and release write the mouse hook's shared values directly.
 * Those values and the snip, follow and perch flags live outside the fixture, so they are reset
 * before and after the test body.
 */
#pragma once
// The capture road on the fake: one 1920x1080 monitor (or as a test lays
// them out), the overlay, perch and coop windows, and every fake service the
// road touches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dispatch.h"
#include "capture/courier.h"
#include "capture/follow.h"
#include "capture/freeze_scheme.h"
#include "capture/freeze_state.h"
#include "capture/snip_flags.h"
#include "coop/coop_state.h"
#include "pen/pen_state.h"
#include "perch/placement.h"
#include "perch/session_state.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_cursors.h"
#include "platform/fake/fake_focus.h"
#include "platform/fake/fake_follow_layer.h"
#include "platform/fake/fake_frozen_layer.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_pointer.h"
#include "platform/fake/fake_screen.h"
#include "platform/fake/fake_window_queries.h"
#include "settings/foreground.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::capture::testing {

using platform::fake::FakeWindow;

class RoadTest : public ::testing::Test {
 protected:
  // Declaration order matters: fake needs dir, the services need fake.log, layer also needs
  // screen, and app's initializer takes the addresses of them all. Destruction runs in reverse, so
  // app goes before the services it points to.
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakePointer pointer;
  platform::fake::FakeScreen screen;
  platform::fake::FakeWindowQueries windows{fake.log};
  platform::fake::FakeCursors cursors{fake.log};
  platform::fake::FakeFocus focus{fake.log};
  platform::fake::FakeClipboard clipboard{fake.log};
  platform::fake::FakeInput input{fake.log};
  platform::fake::FakeFrozenLayer layer{fake.log, screen};
  platform::fake::FakeFollowLayer follow_layer{fake.log};
  app::App app{[this] {
    platform::Platform p = fake.platform();
    p.pointer = &pointer;
    p.screen = &screen;
    p.windows = &windows;
    p.cursors = &cursors;
    p.focus = &focus;
    p.clipboard = &clipboard;
    p.input = &input;
    p.frozen_layer = &layer;
    p.follow_layer = &follow_layer;
    return p;
  }()};
  FakeWindow* overlay = nullptr;
  FakeWindow* perch = nullptr;
  FakeWindow* coop = nullptr;

  static constexpr uint32_t kOwnPid = 4242;

  RoadTest() {
    perch::reset_perch_flags();
    reset_snip_flags();
    reset_follow_flags();
    reset_last_coop_flight();
    reset_hook();
    settings::reset_last_foreign_window();
    settings::register_settings_state(app, settings::default_settings());
    app.manage(FreezeState{});
    app.manage(OriginWindow{});
    app.manage(coop::CoopState{});
    app.manage(perch::SessionState{});
    app.manage(pen::PenState{});
    pointer.monitor_list = {platform::fake::FakePointer::monitor(0, 0, 1920, 1080, true)};
    pointer.cursor = platform::Point{100, 100};
    windows.set_own_pid(kOwnPid);
    windows.follow_popup_keyboard(fake.host);
    overlay = build("overlay");
    // The log prints this handle in decimal: 0x4a00001 is the 77594625 in "frozen-layer below
    // 77594625".
    overlay->native = 0x4a00001;
    perch = build("perch");
    coop = build("coop");
    // The overlay starts parked: visible, but far off screen and click-through. Tests expect the
    // same position again once a snip has ended.
    overlay->visible = true;
    overlay->position = {-30000, -30000};
    overlay->ignore_cursor = true;
    fake.host.register_scheme("tarvo-freeze", [this](const platform::SchemeRequest& r) {
      return serve_freeze_frame(app, r);
    });
    fake.host.set_command_handler([this](platform::CommandCall c) {
      return app::dispatch_command(app, app::command_table(), std::move(c));
    });
  }
  ~RoadTest() override {
    perch::reset_perch_flags();
    reset_snip_flags();
    reset_follow_flags();
    reset_last_coop_flight();
    reset_hook();
    settings::reset_last_foreign_window();
  }

  FakeWindow* build(const std::string& label) {
    platform::WindowSpec window;
    window.label = label;
    window.page = label + ".html";
    window.visible = false;
    window.popup = label == "overlay" || label == "perch";
    EXPECT_TRUE(fake.host.build_window(window));
    return fake.host.fake_window(label);
  }

  // Leaves hook_app_handle alone, so a test that sets it must clear it itself.
  static void reset_hook() {
    settings::MouseHookShared& h = settings::mouse_hook_shared();
    h.drag_state = settings::kDragIdle;
    h.gesture_active = false;
    h.diverting = false;
    h.left_drag = false;
    h.cut_gate_open = false;
    h.hook_session_armed = false;
    h.drag_start_x = h.drag_start_y = h.drag_end_x = h.drag_end_y = 0;
    h.freeze_origin_x = h.freeze_origin_y = 0;
    h.gesture_serial = h.dropped_serial = 0;
  }

  // The hook's press at a screen point.
  static void press(int32_t x, int32_t y) {
    // Start and end are the same point, so the drag has no size until release moves the end.
    // Nothing is posted: the test calls begin_snip itself.
    settings::MouseHookShared& h = settings::mouse_hook_shared();
    h.drag_state = settings::kDragTrigger;
    h.drag_start_x = h.drag_end_x = x;
    h.drag_start_y = h.drag_end_y = y;
    h.gesture_active = true;
    h.diverting = false;
  }
  // Moves only the end point, so finish_cut still has the press as the other corner: press(5, 5)
  // and release(105, 95) span 100x90. The diverting and left_drag values stay as the test set
  // them, because the cut reads them afterwards.
  static void release(int32_t x, int32_t y) {
    settings::MouseHookShared& h = settings::mouse_hook_shared();
    h.drag_end_x = x;
    h.drag_end_y = y;
    h.gesture_active = false;
    h.drag_state = settings::kDragIdle;
  }

  // A window of another program, or of this one.
  void add_app_window(platform::WindowId id, uint32_t pid, const std::string& exe,
                      platform::Rect rect, const std::string& title = "a window") {
    windows.add_window({id, pid, exe, title, rect});
  }

  std::vector<std::string> evals(FakeWindow* w) const { return w->scripts(); }
  size_t log_count(const std::string& entry) const { return fake.log.count(entry); }
  bool logged(const std::string& entry) const { return fake.log.contains(entry); }

  std::optional<platform::WindowId> origin_window() {
    return app.state<OriginWindow>().lock()->window;
  }
  bool has_frame() { return app.state<FreezeState>().lock()->frame.has_value(); }
  // Needs a stored frame, since dereferencing an empty optional is undefined; last_waiting
  // likewise needs a non-empty list.
  FrozenFrame frame() { return *app.state<FreezeState>().lock()->frame; }
  size_t waiting() { return app.state<coop::CoopState>().lock()->data.waiting.size(); }
  coop::CoopSnip last_waiting() { return app.state<coop::CoopState>().lock()->data.waiting.back(); }

  void arm_session(bool on) {
    // Stamps the fake clock's current time, so advancing the clock ages the session; an empty
    // value means no activity is recorded.
    app.state<perch::SessionState>().lock()->last_activity_ms =
        on ? std::optional<uint64_t>(fake.clock.steady_ms()) : std::nullopt;
  }

  bool snipping() const { return snip_flags().snipping.load(); }
  bool overlay_shown() const { return snip_flags().overlay_shown.load(); }
};

}  // namespace tarvo::capture::testing
