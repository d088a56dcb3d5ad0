/*
 * Describes the program's four windows and creates them through the host. The spec functions only
 * fill in values; the create functions build from them and then position or show the window. The
 * specs all start hidden, so a window can be set up before it appears. place_window later fits the
 * welcome card to its monitor.
 */
#include "app/windows.h"

namespace tarvo::app {
namespace {

Status build(App& app, const platform::WindowSpec& spec, platform::Window** out) {
  Result<platform::Window*> w = app.host().build_window(spec);
  // On failure out is left untouched, so callers must check the status before using the pointer.
  if (!w) return Error{w.error()};
  *out = *w;
  return Status();
}

}  // namespace

platform::WindowSpec overlay_window_spec() {
  platform::WindowSpec s;
  s.label = kOverlayLabel;
  s.page = "overlay.html";
  s.title = "Tarvo Overlay";
  s.visible = false;
  s.decorations = false;
  s.transparent = true;
  s.background = platform::Rgba{0, 0, 0, 0};
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.shadow = false;
  s.resizable = false;
  s.popup = true;
  return s;
}

platform::WindowSpec perch_window_spec() {
  // Starts from the overlay's spec, so a change to the overlay's flags reaches the perch too
  // unless it is set again here.
  platform::WindowSpec s = overlay_window_spec();
  s.label = kPerchLabel;
  s.page = "perch.html";
  s.title = "Tarvo Perch";
  s.inner_size = platform::LogicalSize{96, 170};
  s.cut_to_picture = true;
  return s;
}

platform::WindowSpec welcome_window_spec() {
  platform::WindowSpec s;
  s.label = kWelcomeLabel;
  s.page = "welcome.html";
  s.title = "Meet Tarvo";
  s.inner_size = platform::LogicalSize{420, 700};
  s.min_inner_size = platform::LogicalSize{380, 420};
  s.visible = false;
  s.theme = "light";
  s.centred = true;
  return s;
}

platform::WindowSpec coop_window_spec() {
  platform::WindowSpec s;
  s.label = kCoopLabel;
  s.page = "coop.html";
  s.title = "Tarvo";
  s.inner_size = platform::LogicalSize{880, 560};
  s.min_inner_size = platform::LogicalSize{600, 440};
  s.visible = false;
  s.background = platform::Rgba{244, 239, 227, 255};
  s.theme = "light";
  s.centred = true;
  return s;
}

Status create_overlay_window(App& app) {
  platform::Window* w = nullptr;
  if (Status s = build(app, overlay_window_spec(), &w); !s) return s;
  // Parked before it is shown, so it does not first appear at a default position.
  if (Status s = w->set_position(kParked); !s) return s;
  // Mouse input passes through to whatever lies below the window.
  if (Status s = w->set_ignore_cursor_events(true); !s) return s;
  return w->show();
}

Status create_perch_window(App& app) {
  platform::Window* w = nullptr;
  if (Status s = build(app, perch_window_spec(), &w); !s) return s;
  if (Status s = w->set_position(kParked); !s) return s;
  return w->show();
}

Status create_welcome_window(App& app) {
  // An existing card counts as success, which lets start-up and show_welcome both call this
  // without building a second one.
  if (app.host().window(kWelcomeLabel) != nullptr) return Status();
  platform::Window* w = nullptr;
  return build(app, welcome_window_spec(), &w);
}

Status create_coop_window(App& app) {
  platform::Window* w = nullptr;
  if (Status s = build(app, coop_window_spec(), &w); !s) return s;
  // It starts as a taskbar button; neither step matters enough to fail for.
  (void)w->minimize();
  (void)w->show();
  return Status();
}

void place_window(platform::Window& w) {
  std::optional<platform::Monitor> m;
  // Two checks: the query itself may fail, or it may succeed and find no monitor. Either way the
  // primary monitor is tried next.
  if (auto cur = w.current_monitor(); cur && *cur) m = **cur;
  if (!m)
    if (auto prim = w.primary_monitor(); prim && *prim) m = **prim;
  if (!m) return;

  // Physical pixels become logical ones before the margins come off: 1080 at scale 1.5 is 720,
  // less 78 leaves 642.
  double h = double(m->size.height) / m->scale_factor - 54.0 - 24.0;
  // The negated test also catches NaN, which a plain h < 420.0 would let through. A height of 600
  // at scale 1.25 gives 402 and is raised to 420.
  if (!(h >= 420.0)) h = 420.0;  // also when the scale was zero or odd
  // Caps tall screens at the spec's own height: 1080 at scale 1 gives 1002 and becomes 700.
  if (h > 700.0) h = 700.0;
  (void)w.set_size(platform::LogicalSize{420.0, h});
  (void)w.centre();
}

}  // namespace tarvo::app
