#include "pen/pen_hold.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "capture/courier.h"
#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "capture/snip_flags.h"
#include "coop/enqueue.h"
#include "delivery/clipboard.h"
#include "delivery/deliver.h"
#include "delivery/tiers.h"
#include "pen/send.h"
#include "perch/session.h"
#include "settings/foreground.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::pen {
namespace {

std::atomic<uint64_t> g_pen_token{0};

// leave: the overlay leaves the screen before delivery holds the main thread;
// a hand-off keeps it for the new cut.
void go_on(app::App& app, PenHold hold, bool flight, bool follow, bool leave);

constexpr const char* kPenHide = "window.__tarvoPenHide && window.__tarvoPenHide()";

platform::Window* overlay_window(app::App& app) {
  return app.host().window(capture::kOverlay);
}

// The page cannot paint while delivery or the Coop holds the main thread: the
// pen's pictures leave with the window, and the server clears what it showed.
// The courier lays the window out again for its flight.
void pen_off_screen(app::App& app, platform::Window& w) {
  stop_pen_bird(app);
  (void)w.set_position(capture::kParkPosition);
  (void)w.set_ignore_cursor_events(true);
  (void)w.eval(kPenHide);
  capture::clear_overlay_picture(w, true);
}

// A caught snip that leaves without its marks: the unmarked image goes to the
// clipboard and, for a cut, waits in the Coop as gathered with no target. A
// snip opened from the Coop is already stored there.
void keep_unmarked(app::App& app, const PenHold& hold, bool copy_to_clipboard) {
  if (copy_to_clipboard) (void)delivery::put_image_on_clipboard(app, hold.image);
  if (hold.coop_id) return;
  std::optional<std::string> source = hold.source;
  if (!source && hold.origin_window) source = delivery::window_exe_name(app, *hold.origin_window);
  (void)coop::enqueue_snip(app, hold.image, source, std::nullopt, coop::SnipOutcome::Gathered,
                           hold.method);
}

// What a flush does with a hold it took. park: the overlay is not needed by
// anything else (the hand-off of a new cut keeps it where it is).
void flush_hold(app::App& app, PenHold hold, bool park) {
  if (!hold.caught) {
    // A hand-off keeps the overlay for the new cut, and no bird may take it
    // over during the new countdown.
    if (park) capture::park_overlay(app, "pen-flush-go");
    go_on(app, std::move(hold), false, park, false);
    return;
  }
  release_editor_keys(app);
  keep_unmarked(app, hold, true);
  if (park) capture::park_overlay(app, "pen-flush-caught");
}

}  // namespace

void follow_if_armed(app::App& app, const char* kind) {
  if (perch::session_armed(app)) capture::schedule_follow_start(app, kind);
}

void pen_repaint(app::App& app) {
  // A renewal already waiting may be drawn from the page as it was before
  // this change, so the window is asked until it begins a new one.
  auto pending = std::make_shared<std::atomic<bool>>(true);
  app::App* a = &app;
  auto attempt = [a, pending] {
    a->host().post([a, pending] {
      if (!pending->load()) return;
      const bool shown = a->state<PenState>().with([](PenState& s) { return s.held.has_value(); });
      platform::Window* w = overlay_window(*a);
      if (!shown || w == nullptr || w->renew_picture()) *pending = false;
    });
  };
  attempt();
  const uint64_t start = app.clock().steady_ms();
  app.clock().every(kPenRepaintTickMs, [a, pending, start, attempt] {
    if (!pending->load()) return false;
    if (a->clock().steady_ms() - start > kPenRepaintMs) return false;
    attempt();
    return true;
  });
}

namespace {

// What the platform draws of the count card: its bird and its figure, one
// frame for both, for the hold with this token. Main thread only.
struct CardLook {
  std::optional<uint64_t> token;
  platform::FollowFrame frame;
};
CardLook& card_look() {
  static CardLook c;
  return c;
}
// Which flapping run is current; 0 when none is.
std::atomic<uint64_t> g_bird_run{0};
std::atomic<uint64_t> g_bird_runs{0};

std::optional<uint64_t> counting_token(app::App& app) {
  return app.state<PenState>().with([](PenState& s) -> std::optional<uint64_t> {
    if (!s.held || s.held->caught) return std::nullopt;
    return s.held->token;
  });
}

// The layer and the overlay's place while a count is on; a look begun for
// another hold is forgotten.
platform::FollowLayer* card_layer(app::App& app, platform::Window*& w, uint64_t& token) {
  platform::FollowLayer* layer = app.platform().follow_layer;
  w = overlay_window(app);
  std::optional<uint64_t> held = counting_token(app);
  if (layer == nullptr || !layer->available() || w == nullptr || !held) return nullptr;
  CardLook& c = card_look();
  if (c.token != held) {
    c = CardLook{};
    c.token = held;
  }
  token = *held;
  return layer;
}

// Page pixels of the overlay to screen pixels; false when its place is not
// known.
bool card_origin(platform::Window& w, platform::FollowFrame& f, platform::Point& origin,
                 double& s) {
  auto at = w.outer_position();
  if (!at) return false;
  origin = *at;
  s = capture::window_scale(w);
  if (auto area = w.outer_size()) f.clip = platform::Rect{at->x, at->y, area->width, area->height};
  return true;
}

int32_t screen_px(double v) {
  return int32_t(std::lround(std::clamp(v, -1e6, 1e6)));
}

}  // namespace

bool pen_bird(app::App& app, double x, double y, double size) {
  platform::Window* w = nullptr;
  uint64_t token = 0;
  platform::FollowLayer* layer = card_layer(app, w, token);
  if (layer == nullptr) return false;
  if (!(size > 0 && size <= 512) || !std::isfinite(x) || !std::isfinite(y)) return false;
  CardLook& c = card_look();
  platform::FollowFrame f = c.frame;
  platform::Point origin;
  double s = 1;
  if (!card_origin(*w, f, origin, s)) return false;
  platform::FollowBird b;
  b.size = uint32_t(std::max(1L, std::lround(size * s)));
  b.at = {screen_px(origin.x + x * s), screen_px(origin.y + y * s)};
  // The paper halo the page gives it.
  b.glow = platform::FollowGlow{{0xff, 0xfd, 0xf8, 0xff}, 1.5 * s, 1.0};
  f.bird = b;
  if (!layer->draw(f)) return false;
  c.frame = f;

  const uint64_t run = g_bird_runs.fetch_add(1) + 1;
  g_bird_run.store(run);
  app::App* a = &app;
  app.clock().every(kPenFlapMs, [a, run, token] {
    a->host().post([a, run, token] {
      if (g_bird_run.load() != run) return;
      CardLook& look = card_look();
      if (counting_token(*a) != token) {
        stop_pen_bird(*a);
        return;
      }
      if (!look.frame.bird) return;
      look.frame.bird->frame = (look.frame.bird->frame + 1) % 5;
      if (platform::FollowLayer* l = a->platform().follow_layer) (void)l->draw(look.frame);
    });
    return g_bird_run.load() == run;
  });
  return true;
}

bool pen_figure(app::App& app, double x, double y, double width, double height,
                const std::string& text) {
  platform::Window* w = nullptr;
  uint64_t token = 0;
  platform::FollowLayer* layer = card_layer(app, w, token);
  if (layer == nullptr) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !(width > 0 && width <= 512) ||
      !(height > 0 && height <= 512) || text.empty() || text.size() > 8)
    return false;
  CardLook& c = card_look();
  platform::FollowFrame f = c.frame;
  platform::Point origin;
  double s = 1;
  if (!card_origin(*w, f, origin, s)) return false;
  const int32_t x0 = screen_px(origin.x + x * s), y0 = screen_px(origin.y + y * s);
  const int32_t x1 = screen_px(origin.x + (x + width) * s);
  const int32_t y1 = screen_px(origin.y + (y + height) * s);
  f.figure = platform::FollowFigure{text, {x0, y0, uint32_t(x1 - x0), uint32_t(y1 - y0)}, s};
  if (x1 <= x0 || y1 <= y0 || !layer->draw(f)) return false;
  c.frame = f;
  return true;
}

void stop_pen_bird(app::App& app) {
  g_bird_run.store(0);
  CardLook& c = card_look();
  const bool shown = c.frame.bird || c.frame.figure;
  c = CardLook{};
  if (!shown) return;
  if (platform::FollowLayer* l = app.platform().follow_layer) (void)l->hide();
}

uint64_t next_pen_token() {
  return g_pen_token.fetch_add(1) + 1;
}

bool pen_busy(app::App& app) {
  return app.state<PenState>().with([](PenState& s) { return s.held && s.held->caught; });
}

std::optional<PenHold> take_caught_pen(app::App& app) {
  return app.state<PenState>().with([](PenState& s) -> std::optional<PenHold> {
    if (!s.held || !s.held->caught) return std::nullopt;
    std::optional<PenHold> out = std::move(s.held);
    s.held.reset();
    return out;
  });
}

std::optional<PenHold> take_uncaught_pen(app::App& app, std::optional<uint64_t> token) {
  return app.state<PenState>().with([&](PenState& s) -> std::optional<PenHold> {
    if (!s.held || s.held->caught) return std::nullopt;
    if (token && *token != s.held->token) return std::nullopt;
    std::optional<PenHold> out = std::move(s.held);
    s.held.reset();
    return out;
  });
}

void pen_go(app::App& app, PenHold hold, bool flight) {
  go_on(app, std::move(hold), flight, true, true);
}

namespace {

void go_on(app::App& app, PenHold hold, bool flight, bool follow, bool leave) {
  if (platform::Window* w = overlay_window(app)) {
    if (leave) {
      pen_off_screen(app, *w);
    } else {
      (void)w->set_ignore_cursor_events(true);
      (void)w->eval(kPenHide);
    }
  }
  delivery::DeliveryResult r = delivery::deliver_snip(
      app, std::move(hold.image), hold.origin_window, hold.gathered, std::move(hold.source),
      std::move(hold.source_title), false, false, hold.method, std::nullopt, std::nullopt);
  if (flight)
    capture::fly_and_note(app, r.flight, r.landed_window, r.note);
  else if (r.note)
    out_line("Tarvo pen flush note: {}", *r.note);
  if (follow) follow_if_armed(app, "return");
}

}  // namespace

void flush_pen(app::App& app) {
  // One take of whatever is there: a countdown in progress or an open editor.
  // The flag goes with a caught hold under the same lock that the catch sets
  // it under, so neither can strand it.
  std::optional<PenHold> hold = app.state<PenState>().with([](PenState& s) {
    std::optional<PenHold> out = std::move(s.held);
    s.held.reset();
    if (out && out->caught) capture::snip_flags().snipping = false;
    return out;
  });
  if (hold) flush_hold(app, std::move(*hold), true);
}

uint64_t countdown_ms(const std::string& tip_level) {
  return tip_level == "coach" ? 4200 : 3000;
}
uint32_t countdown_ticks(const std::string& tip_level) {
  return tip_level == "coach" ? 5 : 3;
}

void pen_countdown_timer(app::App& app, uint64_t ms, uint64_t token) {
  app::App* a = &app;
  app.clock().after(ms,
                    [a, token] { a->host().post([a, token] { pen_countdown_go(*a, token); }); });
}

namespace {

// The hold whose card has said it is on screen: its countdown runs from then.
std::atomic<uint64_t> g_shown{0};

}  // namespace

void pen_count_shown(app::App& app, uint64_t token) {
  if (counting_token(app) != token || g_shown.exchange(token) == token) return;
  std::string tips = app.state<settings::SettingsState>().lock()->settings.tip_level;
  out_line("Tarvo pen count runs from the card: token={} {}ms", token, countdown_ms(tips));
  pen_countdown_timer(app, countdown_ms(tips), token);
}

void pen_countdown_go(app::App& app, uint64_t token) {
  if (std::optional<PenHold> hold = take_uncaught_pen(app, token))
    pen_go(app, std::move(*hold), true);
}

std::string pen_image_url(app::App& app, uint64_t token) {
  return fmt::format("{}/pen.jpg?t={}", app.host().scheme_origin("tarvo-pen"), token);
}

void show_pen_backdrop(app::App& app, platform::Window& overlay, uint64_t token) {
  bool has = app.state<PenState>().with([token](PenState& s) {
    return s.held && s.held->token == token && !s.held->backdrop.empty();
  });
  if (!has) return;
  (void)overlay.eval(
      fmt::format("window.__tarvoPenBackdrop && window.__tarvoPenBackdrop({})",
                  script_literal(fmt::format("{}/backdrop.jpg?t={}",
                                             app.host().scheme_origin("tarvo-pen"), token))));
}

void hold_session_cut(app::App& app, SessionCut cut) {
  // Nowhere to deliver: the editor's Send keeps it in the Coop.
  std::optional<std::string> exe;
  bool coop_bound = true;
  if (!cut.divert && cut.origin) {
    exe = delivery::window_exe_name(app, *cut.origin);
    coop_bound = exe && delivery::destination_tier(app, *exe) == delivery::DestinationTier::Never;
  }
  PenHold hold;
  hold.origin_window = cut.origin;
  hold.source = std::move(cut.source);
  hold.source_title = std::move(cut.source_title);
  hold.token = next_pen_token();
  hold.gathered = cut.gathered;
  hold.coop_bound = coop_bound;
  hold.method = coop::CaptureMethod::Session;
  // Encoded before the countdown starts, so the page shows it at once.
  if (Result<std::string> jpeg = encode_pen_image(cut.image)) hold.jpeg = std::move(*jpeg);
  hold.image = std::move(cut.image);
  // Nothing composites: the count and the editor show over the cut's frozen
  // frame, not over black.
  if (!capture::overlay_may_lie_clear(app)) hold.backdrop = capture::frozen_frame_jpeg(app);
  const uint64_t token = hold.token;
  const uint32_t width = hold.image.width, height = hold.image.height;
  std::string label = coop_bound ? "Coop" : exe ? delivery::app_display_name(app, *exe) : "";

  std::optional<PenHold> earlier = app.state<PenState>().with([&](PenState& s) {
    std::optional<PenHold> out = std::move(s.held);
    if (hold.origin_window) s.cut_origin = hold.origin_window;
    s.held = std::move(hold);
    if (out && out->caught) capture::snip_flags().snipping = false;
    return out;
  });
  // The overlay now belongs to this cut: the earlier hold is sent on or kept
  // without parking it.
  if (earlier) flush_hold(app, std::move(*earlier), false);
  settings::mouse_hook_shared().cut_gate_open = true;

  std::string tips = app.state<settings::SettingsState>().lock()->settings.tip_level;
  out_line("Tarvo pen holds the cut: {}x{} token={} countdown={}ms coop_bound={}", width, height,
           token, countdown_ms(tips), coop_bound);
  if (platform::Window* w = overlay_window(app)) {
    // The hand-off parked it; the count shows over the cut's monitor.
    (void)capture::place_over_frame(app, *w);
    (void)w->set_ignore_cursor_events(false);
    (void)w->eval(
        fmt::format("window.__tarvoPenCount && window.__tarvoPenCount({}, {}, {}, {}, {}, {}, {})",
                    script_literal(pen_image_url(app, token)), width, height, countdown_ticks(tips),
                    script_literal(tips), script_literal(label), coop_bound ? "true" : "false"));
    show_pen_backdrop(app, *w, token);
    capture::keep_overlay_topmost(app);
  }
  // Until the card says it is on screen; a card that never does (a page that
  // cannot paint) still sends the snip at the end of this one.
  app::App* a = &app;
  app.clock().after(countdown_ms(tips), [a, token] {
    a->host().post([a, token] {
      if (g_shown.load() != token) pen_countdown_go(*a, token);
    });
  });
}

void pen_release(app::App& app) {
  std::optional<PenHold> hold = take_uncaught_pen(app, std::nullopt);
  if (!hold) return;
  perch::touch_session(app);
  pen_go(app, std::move(*hold), true);
}

bool pen_catch(app::App& app) {
  // SNIPPING is set under the pen lock, so a flush between the catch and
  // the flag can neither clear nor strand it.
  bool caught = app.state<PenState>().with([](PenState& s) {
    if (!s.held || s.held->caught) return false;
    s.held->caught = true;
    capture::snip_flags().snipping = true;
    return true;
  });
  if (!caught) return false;
  out_line("Tarvo: pen caught — the editor takes the stage");
  perch::touch_session(app);
  out_line("Tarvo follow_rest");
  capture::hide_follow_layer(app);
  if (platform::Window* w = overlay_window(app)) {
    (void)w->eval("window.__tarvoFollowRest && window.__tarvoFollowRest()");
    take_editor_keys(app);
  }
  return true;
}

Status pen_discard(app::App& app) {
  std::optional<PenHold> hold = take_caught_pen(app);
  if (!hold) return err(kNothingHeld);
  hide_pen(app);
  // A snip opened from the Coop is neither copied nor stored again.
  keep_unmarked(app, *hold, !hold->coop_id);
  focus_hand_back(app);
  capture::park_overlay(app, "pen-discard");
  follow_if_armed(app, "resume");
  return Status();
}

void focus_hand_back(app::App& app) {
  platform::WindowQueries* wq = app.platform().windows;
  if (wq == nullptr) return;
  platform::WindowId back = settings::last_foreign_window();
  if (back == 0) back = app.state<PenState>().lock()->cut_origin.value_or(0);
  // No switch and no cut seen (a Coop snip opened first): the window in front
  // since start-up.
  if (back == 0) back = settings::known_foreign_window(*wq);
  if (back == 0 || !settings::ours_or_none_in_front(*wq)) return;
  if (Status s = wq->set_foreground(back); !s)
    err_line("Tarvo: focus hand-back failed: {}", s.error());
}

void hide_pen(app::App& app) {
  capture::snip_flags().snipping = false;
  if (platform::Window* w = overlay_window(app)) {
    (void)w->release_keyboard();
    pen_off_screen(app, *w);
  }
}

void take_editor_keys(app::App& app) {
  platform::Window* w = overlay_window(app);
  if (w == nullptr) return;
  // Neither failure stops the editor: it still takes the mouse.
  if (Status s = w->set_focus(); !s) err_line("Tarvo: the pen editor has no focus: {}", s.error());
  if (Status s = w->grab_keyboard(); !s)
    err_line("Tarvo: the pen editor has no keyboard: {}", s.error());
}

void release_editor_keys(app::App& app) {
  if (platform::Window* w = overlay_window(app)) (void)w->release_keyboard();
}

void retake_editor_keys(app::App& app) {
  // The window manager gave the focus on when the picker closed: the page
  // needs it back as well as the keys.
  if (pen_busy(app)) take_editor_keys(app);
}

}  // namespace tarvo::pen
