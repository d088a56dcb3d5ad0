#include "capture/snip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/context.h"
#include "capture/backdrop.h"
#include "capture/courier.h"
#include "capture/follow.h"
#include "capture/freeze_state.h"
#include "capture/overlay_control.h"
#include "capture/screen.h"
#include "capture/snip_flags.h"
#include "delivery/deliver.h"
#include "delivery/tiers.h"
#include "pen/pen_hold.h"
#include "perch/notes.h"
#include "perch/pointer.h"
#include "perch/session.h"
#include "settings/foreground.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "util/log.h"
#include "util/pixel_memory.h"
#include "util/script_literal.h"

namespace tarvo::capture {
namespace {

using platform::Image;
using platform::WindowId;

constexpr const char* kFreezeScheme = "tarvo-freeze";
constexpr const char* kCrossedMonitorNote =
    "That cut ran onto another monitor, so nothing was cut. Snip within one monitor";

// The snip's own gesture is dropped: its release posts nothing. A gesture
// begun since (the user let go and pressed again while the main thread was
// busy) is not this snip's to clear, or the next snip would be lost.
void clear_snip_drag() {
  settings::drop_gesture(snip_flags().gesture.load());
}

std::optional<WindowId> snip_origin(app::App& app) {
  platform::WindowQueries* q = app.platform().windows;
  if (q == nullptr) return std::nullopt;
  return settings::outside_window(*q);
}

// The name the courier's pill shows: where the snip is going. The window in
// front since before the program started counts, though no switch to it
// was seen.
std::string destination_label(app::App& app) {
  WindowId last = settings::known_foreign_window(app);
  if (last == 0) return "your last app";
  auto exe = delivery::window_exe_name(app, last);
  if (!exe) return "your last app";
  if (delivery::destination_tier(app, *exe) == delivery::DestinationTier::Never) return kCoopLabel;
  return delivery::app_display_name(app, *exe);
}

// Lays the overlay over the captured monitor, above the frozen layer, and
// shows the snip surface. Stops at the first failed step; the snip goes on
// either way.
Status present_overlay(app::App& app, const Image& img, int32_t x, int32_t y) {
  platform::Window* w = app.host().window(kOverlay);
  if (w == nullptr) return err("overlay window missing");
  // A close request hides the overlay; the next snip brings it back, without
  // activating it.
  auto visible = w->is_visible();
  if (visible && !*visible)
    if (Status s = w->show(); !s) return s;
  // The frozen layer shows the frame, its dimming, the box and the pill, and
  // the page draws nothing over them: each draw of the full-screen view
  // would only cost the main thread, up to a second at 4K.
  bool native = layer_draws_selection(app);
  if (native)
    if (Status s = w->hold_drawing(true); !s)
      err_line("Tarvo: the overlay draws over the frozen layer: {}", s.error());
  // Nothing composites: the overlay, clear over the frozen layer, would be
  // black. The layer shows the whole drag and the overlay stays parked.
  const bool over = !native || overlay_may_lie_clear(app);
  if (over)
    if (Status s = w->set_position({x, y}); !s) return s;
  auto scale = w->scale_factor();
  double q = scale && *scale > 0 ? *scale : 1.0;
  if (Status s = w->set_size({img.width / q, img.height / q}); !s) return s;
  if (over) {
    // No window manager keeps an override-redirect window on top: windows
    // mapped since may cover it.
    if (Status s = w->raise(); !s) return s;
    stack_frozen_layer_below(app, *w);
    if (Status s = w->set_ignore_cursor_events(false); !s) return s;
  }
  std::string label = destination_label(app);
  bool in_session = perch::session_armed(app);
  // The layer's pill names the destination from now on; the page shows none
  // during the drag while the layer draws.
  if (native)
    name_courier(app, label, q);
  else
    overlay_page_drawn();
  // Every snip shows the mouse lane: the hook owns the gesture.
  // A sixth argument tells the page the frozen layer dims and draws the box
  // and the pill.
  return w->eval(fmt::format("window.__tarvoShow(\"mouse\", {}, {}, {}, {}{})", img.width,
                             img.height, script_literal(label), in_session ? "true" : "false",
                             native ? ", true" : ""));
}

// The watcher's own state, carried from tick to tick.
struct Watch {
  uint64_t generation;
  uint64_t started_ms;
  uint64_t escapes;  // Esc presses counted when the snip began
  bool wait_cursor = false;
};

void end_watch(app::App& app, const Watch& w) {
  if (!w.wait_cursor) return;
  bool session_cursors = perch::session_armed(app) &&
                         app.state<settings::SettingsState>().lock()->settings.session_pointer;
  if (session_cursors) {
    perch::install_session_pointer(app);
  } else if (platform::CursorService* c = app.platform().cursors) {
    (void)c->restore();
  }
}

// One tick of the watcher; answers whether it goes on watching.
bool watch_tick(app::App& app, Watch& w) {
  SnipFlags& f = snip_flags();
  if (f.generation.load() != w.generation || !f.snipping.load()) {
    end_watch(app, w);
    return false;
  }
  platform::Pointer& pointer = platform::need(app.platform().pointer, "pointer");
  // A tap that began and ended between two ticks is counted, not seen down.
  bool esc = pointer.key_down(platform::Key::Escape) || pointer.escape_presses() != w.escapes;
  if (!f.freeze_capturing.load()) {
    settings::MouseHookShared& h = settings::mouse_hook_shared();
    // The drag is over once its release came, also when a next press has
    // begun a gesture since.
    if (!h.gesture_active.load() || h.gesture_serial.load() != f.gesture.load()) {
      end_watch(app, w);
      return false;
    }
  } else if (!esc && !w.wait_cursor && app.clock().steady_ms() - w.started_ms >= kWaitCursorMs) {
    // A slow capture: the wait cursor stands in for the arrow, tried once.
    w.wait_cursor = true;
    if (platform::CursorService* c = app.platform().cursors) (void)c->show_wait_arrow();
  }
  if (esc) {
    f.esc_bailed = true;
    app::App* a = &app;
    app.host().post([a] { esc_bail(*a); });
    end_watch(app, w);
    return false;
  }
  return true;
}

uint32_t saturating_add(uint32_t a, uint32_t b) {
  uint64_t s = uint64_t(a) + b;
  return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : uint32_t(s);
}

// Row by row into reserved memory: a buffer zeroed first would be written
// twice (an 8K crop took a third of a second that way).
Image copy_rect(const Image& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  Image out;
  out.width = w;
  out.height = h;
  util::reserve_pixels(out.rgba, size_t(w) * h * 4);
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* from = &src.rgba[(size_t(y + row) * src.width + x) * 4];
    out.rgba.insert(out.rgba.end(), from, from + size_t(w) * 4);
  }
  return out;
}

// The frame a new one replaced: once nobody else holds its pixels (a late
// backdrop encode may), the next capture of its size converts into them; a
// fresh screen-sized buffer costs a loaded machine hundreds of milliseconds
// in page faults, and two would be held at once.
void recycle_frame(app::App& app, std::optional<FrozenFrame> old) {
  platform::FrozenLayer* layer = app.platform().frozen_layer;
  if (layer == nullptr || !old || !old->image || old->image.use_count() != 1) return;
  layer->recycle(std::move(old->image->rgba));
}

// After every crop, cut or not: the screen is usable again at once.
void ready_overlay_for_flight(app::App& app) {
  out_line("Tarvo ready_overlay_for_flight");
  if (platform::Window* w = app.host().window(kOverlay)) {
    // Off the screen at once, though delivery holds the main thread next;
    // the picture is renewed out of sight, and the courier brings the
    // overlay back clear.
    (void)w->set_position(kParkPosition);
    (void)w->set_ignore_cursor_events(true);
    (void)w->eval(kIdleHook);
    clear_overlay_picture(*w, true);
  }
  // The frozen picture goes too: the cut is taken, the desktop is live again,
  // and the source lookup below must not find the layer.
  hide_frozen_layer(app);
  snip_flags().snipping = false;
  snip_flags().overlay_shown = false;
  let_frame_go(app);
  apply_coop_on_top(app);
}

struct Source {
  std::optional<std::string> app;
  std::optional<std::string> title;
};

// The program whose window lies under the cut's centre; the overlay is
// click-through by now, so it is the window below it.
Source cut_source(app::App& app, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::optional<platform::Point> centre;
  {
    auto g = app.state<FreezeState>().lock();
    if (g->frame)
      centre = platform::Point{int32_t(int64_t(x) + w / 2 + g->frame->origin_x),
                               int32_t(int64_t(y) + h / 2 + g->frame->origin_y)};
  }
  platform::WindowQueries* q = app.platform().windows;
  if (!centre || q == nullptr) return {};
  auto win = q->toplevel_at(*centre);
  if (!win) return {};
  Source s;
  auto pid = q->window_pid(*win);
  if (pid && *pid == q->own_pid())
    s.app = app::kProductName;
  else
    s.app = delivery::window_exe_name(app, *win);
  s.title = delivery::window_title(app, *win);
  return s;
}

}  // namespace

void stash_windows_offscreen(app::App& app) {
  // The capture comes next: no courier or note of the last snip may be in it.
  end_courier_flight(app, true);
  bool moved = false;
  for (const char* label : {kOverlay, kPerch})
    if (platform::Window* w = app.host().window(label)) {
      auto at = w->outer_position();
      moved = moved || !at || *at != kParkPosition;
      (void)w->set_position(kParkPosition);
    }
  // The natively drawn bird would hang over the frozen frame, or be in it.
  hide_follow_layer(app, true);
  // The perch, a note's window or the count card just moved away are still
  // on screen until the compositor has drawn without them.
  if (platform::ScreenCapture* screen = app.platform().screen; screen != nullptr && moved)
    if (Status s = screen->wait_repainted(kRepaintedMs); !s)
      err_line("Tarvo: the cut may hold our own windows: {}", s.error());
  // A snip that comes while the courier is still out: its flight and note
  // end here, out of sight, or the overlay would bring them back.
  if (snip_flags().courier_out.exchange(false)) {
    snip_flags().flight.fetch_add(1);
    if (platform::Window* w = app.host().window(kOverlay)) {
      (void)w->eval(kIdleHook);
      clear_overlay_picture(*w);
    }
  }
}

void esc_watcher(app::App& app, uint64_t generation) {
  app::App* a = &app;
  // One thread for the whole snip, not one per tick.
  uint64_t escapes = platform::need(app.platform().pointer, "pointer").escape_presses();
  app.clock().every(kEscTickMs, [a, w = Watch{generation, app.clock().steady_ms(),
                                              escapes}]() mutable { return watch_tick(*a, w); });
}

void esc_bail(app::App& app) {
  if (!snip_flags().esc_bailed.exchange(false)) return;
  out_line("Tarvo: snip bailed by Esc");
  if (snip_flags().snipping.load()) {
    clear_snip_drag();
    idle_overlay(app);
  }
}

void freeze_capture_thread(app::App& app, std::shared_ptr<const Image> image, uint64_t unix_ms,
                           uint64_t generation) {
  app::App* a = &app;
  app.host().spawn_task([a, image = std::move(image), unix_ms, generation] {
    uint64_t start = a->clock().steady_ms();
    auto jpeg = encode_freeze_frame(*image);
    if (!jpeg) {
      err_line("Tarvo backdrop encode failed (live desktop kept): {}", jpeg.error());
      return;
    }
    uint64_t encode_ms = a->clock().steady_ms() - start;
    {
      auto g = a->state<FreezeState>().lock();
      // A newer snip's frame is not this JPEG's to fill.
      if (!g->frame || g->frame->generation != generation) return;
      g->frame->jpeg = std::move(*jpeg);
    }
    out_line("Tarvo backdrop ready: encode={}ms", encode_ms);
    a->host().post([a, unix_ms, generation] { show_freeze_backdrop(*a, unix_ms, generation); });
  });
}

void show_freeze_backdrop(app::App& app, uint64_t unix_ms, uint64_t generation) {
  platform::Window* w = app.host().window(kOverlay);
  if (w == nullptr) return;
  // Only over the snip that made the picture, while it is still on screen.
  if (snip_flags().generation.load() != generation || !snip_flags().overlay_shown.load()) return;
  {
    auto g = app.state<FreezeState>().lock();
    if (!g->frame || g->frame->generation != generation) return;
  }
  std::string url =
      fmt::format("{}/freeze.jpg?t={}", app.host().scheme_origin(kFreezeScheme), unix_ms);
  (void)w->eval(fmt::format("window.__tarvoBackdrop({})", script_literal(url)));
}

void begin_snip(app::App& app, const std::string& trigger) {
  begin_snip(app, trigger, settings::live_gesture());
}

void begin_snip(app::App& app, const std::string&, const settings::Gesture& gesture) {
  SnipFlags& f = snip_flags();
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  // Dropped while its start waited (Esc, the overlay's dismissal, the
  // session's end): its release posts nothing, so nothing may freeze.
  if (gesture.serial != 0 && gesture.serial <= h.dropped_serial.load()) {
    out_line("Tarvo: press dropped before its snip began");
    return;
  }
  if (f.snipping.exchange(true)) {
    // A snip or the pen holds the screen: this press is dropped. Once let
    // go, its release is refused by its number.
    settings::drop_gesture(gesture.serial);
    return;
  }
  f.gesture = gesture.serial;
  pen::flush_pen(app);
  const uint64_t stash_start = app.clock().steady_ms();
  stash_windows_offscreen(app);
  const uint64_t stash_ms = app.clock().steady_ms() - stash_start;
  uint64_t generation = f.generation.fetch_add(1) + 1;
  perch::touch_session(app);
  if (perch::session_armed(app) && gesture.left_drag) h.cut_gate_open = false;
  f.esc_bailed = false;
  esc_watcher(app, generation);
  out_line("Tarvo snip triggered");

  std::optional<WindowId> origin = snip_origin(app);
  app.state<OriginWindow>().lock()->window = origin;

  // The last snip's destination is not this one's: no pill until the show.
  forget_courier();
  platform::Clock& clock = app.clock();
  uint64_t total_start = clock.steady_ms();
  f.freeze_capturing = true;
  // The frozen layer shows the captured pixels the moment they are read.
  auto shot = capture_cursor_monitor(app, true);
  f.freeze_capturing = false;
  uint64_t capture_ms = clock.steady_ms() - total_start;

  bool bailed = f.esc_bailed.exchange(false);
  if (bailed)
    out_line("Tarvo: snip bailed by Esc during capture ({}ms)", capture_ms);
  else if (!shot) {
    err_line("Tarvo: screen capture failed: {}", shot.error());
    perch::perch_bad_note(app, fmt::format("The screen could not be captured: {}", shot.error()));
  }
  if (bailed || !shot) {
    if (f.snipping.load()) {
      clear_snip_drag();
      idle_overlay(app);
    }
    return;
  }

  uint64_t unix_ms = clock.now_ms();
  auto image = std::make_shared<Image>(std::move(shot->image));
  int32_t ox = shot->origin_x, oy = shot->origin_y;
  std::optional<FrozenFrame> replaced;
  {
    auto g = app.state<FreezeState>().lock();
    replaced = std::move(g->frame);
    g->frame = FrozenFrame{"", image, ox, oy, generation};
  }
  recycle_frame(app, std::move(replaced));
  h.freeze_origin_x = ox;
  h.freeze_origin_y = oy;
  // The moves made before the frame was up.
  track_drag(app);

  uint64_t show_start = clock.steady_ms();
  if (Status s = present_overlay(app, *image, ox, oy); !s)
    err_line("Tarvo: overlay present failed: {}", s.error());
  uint64_t show_ms = clock.steady_ms() - show_start;
  f.overlay_shown = true;
  apply_coop_on_top(app);

  // The page shows the half-size backdrop only where no native layer draws
  // the frame, its dimming and the box; there the encode would be wasted.
  bool backdrop = !layer_draws_selection(app);
  if (backdrop) freeze_capture_thread(app, image, unix_ms, generation);
  out_line("snip timing: capture={}ms overlay_show={}ms total={}ms ({}) windows_away={}ms",
           capture_ms, show_ms, clock.steady_ms() - total_start,
           backdrop ? "backdrop async" : "drawn natively", stash_ms);
}

Result<bool> crop_and_fly(app::App& app, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                          bool gathered, bool divert, bool session_cut) {
  std::optional<std::string> error;
  Image cut;
  {
    auto g = app.state<FreezeState>().lock();
    if (!g->frame || !g->frame->image) {
      error = "no freeze frame in memory";
    } else {
      const FrozenFrame& fr = *g->frame;
      const Image& img = *fr.image;
      uint32_t right = saturating_add(x, width), bottom = saturating_add(y, height);
      if (width == 0 || height == 0)
        error = fmt::format("crop selection has zero size ({}x{})", width, height);
      else if (right > img.width || bottom > img.height)
        error = fmt::format(
            "crop rect {}x{} at ({},{}) runs past the {}x{} freeze frame (needs {}x{}) — "
            "refusing to deliver a clamped sliver",
            width, height, x, y, img.width, img.height, right, bottom);
      if (error) {
        err_line("Tarvo CROP REFUSED: {} | freeze={}x{} origin=({},{}) rect=({},{},{},{})", *error,
                 img.width, img.height, fr.origin_x, fr.origin_y, x, y, width, height);
      } else {
        cut = copy_rect(img, x, y, width, height);
        out_line("Tarvo cropped {}x{}", cut.width, cut.height);
      }
    }
  }
  ready_overlay_for_flight(app);
  if (error) {
    park_overlay(app, "no-fly");
    return err(*error);
  }

  std::optional<WindowId> origin;
  {
    auto g = app.state<OriginWindow>().lock();
    origin = g->window;
    g->window.reset();
  }
  Source src = cut_source(app, x, y, width, height);
  // A session cut while armed waits in the pen for its countdown.
  if (session_cut && perch::session_armed(app)) {
    pen::hold_session_cut(app, pen::SessionCut{std::move(cut), origin, std::move(src.app),
                                               std::move(src.title), gathered, divert});
    return true;
  }
  delivery::DeliveryResult r = delivery::deliver_snip(
      app, std::move(cut), origin, gathered, src.app, src.title, false, divert,
      session_cut ? coop::CaptureMethod::Session : coop::CaptureMethod::Fast, std::nullopt,
      std::nullopt);
  fly_and_note(app, r.flight, r.landed_window, r.note);
  return false;
}

void finish_cut(app::App& app) {
  finish_cut(app, settings::live_gesture());
}

void finish_cut(app::App& app, const settings::Gesture& gesture) {
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  // The live gesture's session flag is this release's to take, unless a
  // next press has begun a gesture since.
  if (h.gesture_serial.load() == gesture.serial) h.left_drag = false;
  // Abandoned before its release was handled (an Esc whose bail came first
  // on a busy main thread, a failed capture): the frame still held is not
  // this release's to cut.
  if (!snip_flags().snipping.load()) {
    out_line("Tarvo: release after the snip ended, nothing cut");
    return;
  }
  // A press refused while another snip or the pen held the screen: the
  // snip on screen is not this release's.
  if (snip_flags().gesture.load() != gesture.serial) {
    out_line("Tarvo: release of a press that began no snip, nothing cut");
    return;
  }
  int64_t ox = h.freeze_origin_x.load(), oy = h.freeze_origin_y.load();
  int64_t sx = int64_t(gesture.start.x) - ox, sy = int64_t(gesture.start.y) - oy;
  int64_t ex = int64_t(gesture.end.x) - ox, ey = int64_t(gesture.end.y) - oy;
  bool left_drag = gesture.left_drag;
  bool divert = gesture.diverting && !left_drag;

  // Off the captured monitor to the left or top is clamped to its edge; off
  // to the right or bottom is left for the crop to refuse.
  int64_t x = std::max<int64_t>(std::min(sx, ex), 0);
  int64_t y = std::max<int64_t>(std::min(sy, ey), 0);
  int64_t width = std::max<int64_t>(std::max(sx, ex), 0) - x;
  int64_t height = std::max<int64_t>(std::max(sy, ey), 0) - y;
  if (width < kClickThreshold || height < kClickThreshold) {
    idle_overlay(app);
    if (perch::session_armed(app)) {
      h.cut_gate_open = true;
      follow_start(app, "resume");
    }
    return;
  }

  uint32_t fw = 0, fh = 0;
  int32_t fx = 0, fy = 0;
  {
    auto g = app.state<FreezeState>().lock();
    if (g->frame && g->frame->image) {
      fw = g->frame->image->width;
      fh = g->frame->image->height;
      fx = g->frame->origin_x;
      fy = g->frame->origin_y;
    }
  }
  out_line(
      "Tarvo cut: hook=({},{})->({},{}) rect=({},{},{},{}) freeze={}x{}@({},{}) left_drag={} "
      "divert={}",
      sx, sy, ex, ey, x, y, width, height, fw, fh, fx, fy, left_drag, divert);

  set_release_point(gesture.end);
  auto clamp32 = [](int64_t v) {
    return uint32_t(std::min<int64_t>(v, std::numeric_limits<uint32_t>::max()));
  };
  auto r = crop_and_fly(app, clamp32(x), clamp32(y), clamp32(width), clamp32(height), false, divert,
                        left_drag);
  if (!r) {
    err_line("Tarvo crop failed: {}", r.error());
    // The screen froze for this drag: the user hears why nothing came of it.
    perch::perch_bad_note(app, r.error().find("runs past") != std::string::npos
                                   ? std::string(kCrossedMonitorNote)
                                   : "Nothing was cut: " + r.error());
  }
  bool held = r && *r;
  if (!held && perch::session_armed(app))
    schedule_follow_start(app, left_drag ? "return" : "resume");
}

Status commit_crop(app::App& app, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // The page's pointer was let go here a moment ago.
  if (platform::Pointer* p = app.platform().pointer)
    if (auto at = p->cursor_pos()) set_release_point(*at);
  bool armed = perch::session_armed(app);
  auto r = crop_and_fly(app, x, y, width, height, armed, false, true);
  if (!r) return err(r.error());
  if (!*r && armed) schedule_follow_start(app, "resume");
  return Status();
}

}  // namespace tarvo::capture
