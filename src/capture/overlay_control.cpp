#include "capture/overlay_control.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "capture/backdrop.h"
#include "capture/courier.h"
#include "capture/follow.h"
#include "capture/freeze_state.h"
#include "capture/snip_flags.h"
#include "pen/pen_hold.h"
#include "pen/pen_state.h"
#include "perch/placement.h"
#include "perch/session.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "util/log.h"
#include "util/pixel_memory.h"

namespace tarvo::capture {
namespace {

// How long the last snip's pixels are kept after it ends: snips in a row
// come within a second or two of each other.
constexpr uint64_t kFrameHeldMs = 3000;

platform::Window* window(app::App& app, const char* label) {
  return app.host().window(label);
}

// A closure for the main thread, run only while no newer snip, note or pen
// edit has moved the generation on.
void park_later(app::App& app, uint64_t delay_ms, uint64_t generation, const char* reason,
                bool unless_following = false) {
  app::App* a = &app;
  app.clock().after(delay_ms, [a, generation, reason, unless_following] {
    a->host().post([a, generation, reason, unless_following] {
      if (snip_flags().generation.load() != generation) return;
      if (unless_following && follow_flags().following.load()) return;
      park_overlay(*a, reason);
    });
  });
}

}  // namespace

// The snip is over (cut or abandoned). Its frame stays a while for what may
// still come for it (a late crop from the page, the backdrop's address);
// then its pixels, the backdrop and the spare pixels kept for the next
// capture go back to the system, unless another snip has begun meanwhile.
void let_frame_go(app::App& app) {
  uint64_t generation = 0;
  {
    auto g = app.state<FreezeState>().lock();
    if (!g->frame) return;
    generation = g->frame->generation;
  }
  app::App* a = &app;
  app.clock().after(kFrameHeldMs, [a, generation] {
    if (snip_flags().generation.load() != generation || snip_flags().snipping.load()) return;
    std::shared_ptr<platform::Image> image;
    std::string jpeg;
    {
      auto g = a->state<FreezeState>().lock();
      // Gone already: an earlier end of the same snip let it go.
      if (!g->frame || g->frame->generation != generation || !g->frame->image) return;
      image = std::move(g->frame->image);
      jpeg.swap(g->frame->jpeg);
    }
    image.reset();
    jpeg = std::string();
    if (platform::FrozenLayer* l = a->platform().frozen_layer) l->release_spares();
    util::trim_heap();
  });
}

void hide_frozen_layer(app::App& app) {
  platform::FrozenLayer* layer = app.platform().frozen_layer;
  if (layer == nullptr) return;
  // A frozen picture left on screen would hide the live desktop: say so.
  if (Status s = layer->hide(); !s)
    err_line("Tarvo: frozen layer could not be hidden: {}", s.error());
}

void stack_frozen_layer_below(app::App& app, platform::Window& overlay) {
  platform::FrozenLayer* layer = app.platform().frozen_layer;
  if (layer == nullptr) return;
  auto id = overlay.native_handle();
  if (!id) return;
  if (Status s = layer->stack_below(*id); !s) err_line("Tarvo: frozen layer: {}", s.error());
}

namespace {

// The hook thread, the freeze and the show all draw; one at a time, each
// reading the drag under the lock, so an older point is never drawn after a
// newer one.
std::mutex drawing;
// The snip's destination for the layer's pill, once the show has named it.
struct Courier {
  std::string label;
  double scale = 1.0;
};
std::optional<Courier> courier;

}  // namespace

void track_drag(app::App& app) {
  platform::FrozenLayer* layer = app.platform().frozen_layer;
  if (layer == nullptr) return;
  std::lock_guard<std::mutex> g(drawing);
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  if (!h.gesture_active.load()) return;
  // A press made since the snip on screen began (its start still waits for
  // the main thread) is not that snip's box.
  if (h.gesture_serial.load() != snip_flags().gesture.load()) return;
  int64_t sx = h.drag_start_x.load(), sy = h.drag_start_y.load();
  int64_t ex = h.drag_end_x.load(), ey = h.drag_end_y.load();
  platform::Rect r{int32_t(std::min(sx, ex)), int32_t(std::min(sy, ey)),
                   uint32_t(std::max(sx, ex) - std::min(sx, ex)),
                   uint32_t(std::max(sy, ey) - std::min(sy, ey))};
  // The pill rides the dragging corner and reads "the Coop" while the wheel
  // diverts the snip there, as the page's own pill would.
  std::optional<platform::CourierPill> pill;
  if (courier)
    pill = platform::CourierPill{{int32_t(ex), int32_t(ey)},
                                 h.diverting.load() ? std::string(kCoopLabel) : courier->label,
                                 courier->scale};
  if (Status s = layer->select(r, pill); !s)
    err_line("Tarvo: frozen layer selection: {}", s.error());
}

void name_courier(app::App& app, const std::string& label, double scale) {
  {
    std::lock_guard<std::mutex> g(drawing);
    courier = Courier{label, scale};
  }
  track_drag(app);  // the pill shows at once, not at the next move
}

void forget_courier() {
  std::lock_guard<std::mutex> g(drawing);
  courier.reset();
}

bool layer_draws_selection(app::App& app) {
  platform::FrozenLayer* layer = app.platform().frozen_layer;
  return layer != nullptr && layer->draws_selection();
}

void clear_overlay_picture(platform::Window& overlay, bool for_flight) {
  // The frozen layer no longer shows the frame: the page draws again.
  (void)overlay.hold_drawing(false);
  if (snip_flags().picture_blank.exchange(true)) return;
  (void)overlay.clear_picture(for_flight);
}

void overlay_page_drawn() {
  snip_flags().picture_blank = false;
}

void park_overlay(app::App& app, const std::string& reason) {
  out_line("Tarvo park_overlay({})", reason);
  snip_flags().flight.fetch_add(1);
  snip_flags().courier_out = false;
  if (platform::Window* w = window(app, kOverlay)) {
    (void)w->set_position(kParkPosition);
    (void)w->eval(kIdleHook);
    clear_overlay_picture(*w);
  }
  hide_frozen_layer(app);
}

void idle_overlay(app::App& app) {
  end_courier_flight(app);
  snip_flags().flight.fetch_add(1);
  snip_flags().courier_out = false;
  if (platform::Window* w = window(app, kOverlay)) {
    (void)w->set_position(kParkPosition);
    (void)w->set_ignore_cursor_events(true);
    (void)w->eval(kIdleHook);
    clear_overlay_picture(*w);
  }
  hide_frozen_layer(app);
  snip_flags().snipping = false;
  snip_flags().overlay_shown = false;
  let_frame_go(app);
  apply_coop_on_top(app);
}

double window_scale(platform::Window& w) {
  auto s = w.scale_factor();
  return s && std::isfinite(*s) && *s > 0 ? *s : 1.0;
}

void presize_overlay(app::App& app, const platform::Monitor& m) {
  platform::Window* w = window(app, kOverlay);
  if (w == nullptr) return;
  auto scale = w->scale_factor();
  double q = scale && *scale > 0 ? *scale : 1.0;
  if (Status s = w->set_size({m.size.width / q, m.size.height / q}); !s)
    err_line("Tarvo: the overlay could not be sized ahead of the first snip: {}", s.error());
  // Whatever start-up painted goes now, so that the first snip finds the
  // picture blank and has nothing to renew.
  clear_overlay_picture(*w);
}

bool overlay_may_lie_clear(app::App& app) {
  return app.host().composited();
}

void compositing_changed(app::App& app, bool composited) {
  if (composited) return;  // the next show lays the overlay as it may
  platform::Window* w = window(app, kOverlay);
  if (w == nullptr) return;
  const bool drag = snip_flags().overlay_shown.load() && layer_draws_selection(app);
  platform::FollowLayer* bird = app.platform().follow_layer;
  const bool follow = follow_flags().following.load() && !snip_flags().snipping.load() &&
                      !app.state<pen::PenState>().lock()->held.has_value() && bird != nullptr &&
                      bird->available();
  if (!drag && !follow) return;
  (void)w->set_position(kParkPosition);
  (void)w->set_ignore_cursor_events(true);
}

std::string frozen_frame_jpeg(app::App& app) {
  std::shared_ptr<platform::Image> image;
  {
    auto g = app.state<FreezeState>().lock();
    if (!g->frame) return {};
    if (!g->frame->jpeg.empty()) return g->frame->jpeg;
    image = g->frame->image;
  }
  if (!image) return {};
  Result<std::string> jpeg = encode_freeze_frame(*image);
  if (!jpeg) {
    err_line("Tarvo: the frozen frame could not be encoded: {}", jpeg.error());
    return {};
  }
  return std::move(*jpeg);
}

void keep_overlay_topmost(app::App& app) {
  if (platform::Window* w = window(app, kOverlay)) {
    (void)w->raise();
    stack_frozen_layer_below(app, *w);
  }
}

void apply_coop_on_top(app::App& app) {
  bool pinned = app.state<settings::SettingsState>().lock()->settings.pin_on_top;
  bool on_top = (pinned || perch::session_armed(app)) && !snip_flags().overlay_shown.load();
  platform::Window* coop = window(app, kCoop);
  if (coop != nullptr) (void)coop->set_always_on_top(on_top);
  if (on_top) {
    if (coop != nullptr) (void)coop->raise();
    keep_overlay_topmost(app);
  }
  perch::sync_perch(app);
}

void dismiss_overlay(app::App& app) {
  settings::drop_live_gesture();
  pen::flush_pen(app);
  idle_overlay(app);
  if (perch::session_armed(app)) perch::disarm_session(app);
}

void park_after_flight_timer(app::App& app, uint64_t generation) {
  park_later(app, 750, generation, "park-after-flight");
}

void note_hold_timer(app::App& app, uint64_t generation) {
  // The follow start after a session cut reads the generation the note moved,
  // so only this flag keeps the hold from taking the returned bird away.
  park_later(app, kNoteHoldMs, generation, "note-hold", true);
}

}  // namespace tarvo::capture
