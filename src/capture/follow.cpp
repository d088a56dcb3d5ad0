#include "capture/follow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "capture/overlay_control.h"
#include "capture/screen.h"
#include "capture/snip_flags.h"
#include "pen/pen_state.h"
#include "perch/placement.h"
#include "perch/session.h"
#include "settings/mouse_hook_shared.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::capture {
namespace {

// The monitor holding the cursor, else the primary one.
std::optional<platform::Monitor> follow_monitor(app::App& app, platform::Pointer& pointer,
                                                platform::Point cursor) {
  if (auto list = pointer.monitors())
    if (auto m = monitor_at(*list, cursor)) return m;
  return primary_monitor(app);
}

// Over the monitor, in the topmost band, click-through, without taking the
// focus. Stops at the first failed step.
Status lay_overlay(platform::Window& w, const platform::Monitor& m) {
  overlay_page_drawn();
  auto visible = w.is_visible();
  if (visible && !*visible)
    if (Status s = w.show(); !s) return s;
  if (Status s = w.set_position(m.position); !s) return s;
  auto scale = w.scale_factor();
  double q = scale && *scale > 0 ? *scale : 1.0;
  if (Status s = w.set_size({m.size.width / q, m.size.height / q}); !s) return s;
  if (Status s = w.raise(); !s) return s;
  return w.set_ignore_cursor_events(true);
}

// The natively drawn bird: whether it is on screen, when the page last drew
// it, and whether the watchdog is waiting.
struct DrawWatch {
  std::mutex m;
  bool shown = false;
  uint64_t last_ms = 0;
  bool armed = false;
  bool failing = false;  // the last draw failed, and said so
  // The last frame drawn, and a count of draws and hides: a rest started
  // before a newer one ends.
  std::optional<platform::FollowFrame> last;
  uint64_t draws = 0;
  // The draw a rest of the platform keeps up. The watchdog leaves that one
  // alone: the rest's own looks come late when the main thread is busy, and
  // a hide then would end the rest with the page asleep and no bird.
  std::optional<uint64_t> resting;
};

DrawWatch& draw_watch() {
  static DrawWatch w;
  return w;
}

void watchdog_check(app::App& app);

// One timer at a time: it looks again when the last frame would have expired.
void arm_watchdog(app::App& app, uint64_t delay_ms) {
  app::App* a = &app;
  app.clock().after(delay_ms, [a] { a->host().post([a] { watchdog_check(*a); }); });
}

void watchdog_check(app::App& app) {
  DrawWatch& w = draw_watch();
  uint64_t wait = 0;
  {
    std::lock_guard<std::mutex> g(w.m);
    w.armed = false;
    if (!w.shown) return;
    uint64_t now = app.clock().steady_ms();
    uint64_t since = now > w.last_ms ? now - w.last_ms : 0;
    if (w.resting == w.draws) since = 0;
    if (since < kFollowDrawWatchdogMs) {
      wait = kFollowDrawWatchdogMs - since;
      w.armed = true;
    }
  }
  // A page that stops sending frames has stopped: no message.
  if (wait == 0)
    hide_follow_layer(app);
  else
    arm_watchdog(app, wait);
}

platform::FollowLayer* usable_follow_layer(app::App& app) {
  platform::FollowLayer* l = app.platform().follow_layer;
  return l != nullptr && l->available() ? l : nullptr;
}

// Screen pixels, kept far inside what the window system takes.
int32_t screen_px(double v) {
  return int32_t(std::lround(std::clamp(v, -1e6, 1e6)));
}

}  // namespace

FollowFlags& follow_flags() {
  static FollowFlags f;
  return f;
}

void reset_follow_flags() {
  follow_flags().following = false;
  follow_flags().cut_gate_misses = 0;
  DrawWatch& w = draw_watch();
  std::lock_guard<std::mutex> g(w.m);
  w.shown = false;
  w.armed = false;
  w.failing = false;
  w.last_ms = 0;
  w.last.reset();
  ++w.draws;
}

void follow_start(app::App& app, const std::string& kind) {
  out_line("Tarvo follow_start({})", kind);
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  if (kind != "return") h.cut_gate_open = true;
  follow_flags().following = true;
  platform::Window* w = app.host().window(kOverlay);
  if (w == nullptr) return;
  platform::Pointer* pointer = app.platform().pointer;
  if (pointer == nullptr) return;
  auto cursor = pointer->cursor_pos();
  if (!cursor) return;
  // Each failure only leaves the bird where it is; the perch still follows.
  if (auto m = follow_monitor(app, *pointer, *cursor)) {
    if (lay_overlay(*w, *m)) {
      // The overlay's raise is on the server already: the bird goes above it.
      platform::FollowLayer* layer = usable_follow_layer(app);
      if (layer != nullptr) {
        if (Status s = layer->raise(); !s) err_line("Tarvo: the follow bird: {}", s.error());
      }
      (void)w->eval(fmt::format("window.__tarvoFollowStart && window.__tarvoFollowStart({}{})",
                                script_literal(kind), layer != nullptr ? ", true" : ""));
    }
  }
  perch::sync_perch(app);
}

void follow_stop(app::App& app) {
  out_line("Tarvo follow_stop");
  follow_flags().following = false;
  hide_follow_layer(app);
  if (platform::Window* w = app.host().window(kOverlay)) {
    (void)w->eval("window.__tarvoFollowStop && window.__tarvoFollowStop()");
    (void)w->set_position(kParkPosition);
    (void)w->set_ignore_cursor_events(true);
  }
}

void follow_nudge(app::App& app) {
  if (platform::Window* w = app.host().window(kOverlay))
    (void)w->eval("window.__tarvoFollowNudge && window.__tarvoFollowNudge()");
}

void schedule_follow_start(app::App& app, const std::string& kind) {
  uint64_t g = snip_flags().generation.load();
  app::App* a = &app;
  app.clock().after(kFollowDelayMs, [a, kind, g] {
    a->host().post([a, kind, g] { delayed_follow_start(*a, kind, g); });
  });
}

void delayed_follow_start(app::App& app, const std::string& kind, uint64_t generation) {
  if (!perch::session_armed(app) || snip_flags().snipping.load() ||
      snip_flags().generation.load() != generation)
    return;
  if (kind == "resume") settings::mouse_hook_shared().cut_gate_open = true;
  follow_start(app, kind);
}

void rescue_cut_gate(app::App& app) {
  bool pen_empty = !app.state<pen::PenState>().lock()->held.has_value();
  SnipFlags& f = snip_flags();
  bool stranded = perch::session_armed(app) && pen_empty && !f.overlay_shown.load() &&
                  !f.snipping.load() && !settings::mouse_hook_shared().cut_gate_open.load();
  FollowFlags& ff = follow_flags();
  if (!stranded) {
    ff.cut_gate_misses = 0;
    return;
  }
  if (ff.cut_gate_misses.fetch_add(1) == 0) return;  // the first tick only counts
  ff.cut_gate_misses = 0;
  out_line("Tarvo: the cut gate stranded closed — rescuing the bird");
  follow_start(app, "resume");
}

void follow_ready(app::App& app) {
  if (perch::session_armed(app)) settings::mouse_hook_shared().cut_gate_open = true;
}

void follow_hop(app::App& app) {
  if (perch::session_armed(app) && !snip_flags().snipping.load()) follow_start(app, "resume");
}

Status follow_draw(app::App& app, const std::optional<PageBird>& bird,
                   const std::optional<PagePill>& pill) {
  platform::FollowLayer* layer = usable_follow_layer(app);
  if (layer == nullptr) return err("the follow bird is not drawn natively on this display");
  if (bird) {
    if (bird->frame > 4) return err(fmt::format("the flight strip has no frame {}", bird->frame));
    if (!(bird->size > 0 && bird->size <= 512))
      return err(fmt::format("a follow bird of {} px is not drawn", bird->size));
  }
  // A frame sent before the bird was stopped or a snip took the screen.
  if (!follow_flags().following.load() || snip_flags().snipping.load()) {
    hide_follow_layer(app);
    return Status();
  }
  platform::Window* w = app.host().window(kOverlay);
  if (w == nullptr) return err("there is no overlay window");
  auto origin = w->outer_position();
  if (!origin) return err(fmt::format("the overlay's place is unknown: {}", origin.error()));
  double s = window_scale(*w);

  platform::FollowFrame f;
  if (auto size = w->outer_size())
    f.clip = platform::Rect{origin->x, origin->y, size->width, size->height};
  if (bird) {
    platform::FollowBird b;
    double side = bird->size * s;
    b.size = uint32_t(std::max(1L, std::lround(side)));
    b.at = {screen_px(origin->x + bird->x * s - side / 2),
            screen_px(origin->y + bird->y * s - side / 2)};
    b.mirrored = bird->mirrored;
    b.frame = bird->frame;
    b.opacity = std::clamp(bird->opacity, 0.0, 1.0);
    if (bird->glow) {
      const PageGlow& g = *bird->glow;
      auto byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
      b.glow = platform::FollowGlow{{byte(g.r), byte(g.g), byte(g.b), byte(g.a * 255)},
                                    std::clamp(g.blur, 0.0, 20.0) * s,
                                    std::clamp(g.brightness, 0.0, 4.0)};
    }
    f.bird = b;
  }
  if (pill)
    f.pill = platform::FollowPill{
        pill->text, {screen_px(origin->x + pill->x * s), screen_px(origin->y + pill->y * s)}, s};

  Status drawn = layer->draw(f);
  bool on_screen = drawn && (f.bird || f.pill);
  DrawWatch& watch = draw_watch();
  bool arm = false, say = false;
  {
    std::lock_guard<std::mutex> g(watch.m);
    // A failed draw may have left part of it up: the watchdog minds it too.
    watch.shown = drawn ? on_screen : true;
    watch.last_ms = app.clock().steady_ms();
    watch.last = f;
    ++watch.draws;
    if (watch.shown && !watch.armed) arm = watch.armed = true;
    say = !drawn && !watch.failing;
    watch.failing = !drawn;
  }
  if (arm) arm_watchdog(app, kFollowDrawWatchdogMs);
  // Once for a run of failures, not at every frame.
  if (say) err_line("Tarvo: the follow bird cannot be drawn: {}", drawn.error());
  return drawn;
}

void hide_follow_layer(app::App& app, bool for_capture) {
  {
    DrawWatch& w = draw_watch();
    std::lock_guard<std::mutex> g(w.m);
    w.shown = false;
    w.last.reset();
    ++w.draws;
  }
  platform::FollowLayer* layer = app.platform().follow_layer;
  if (layer == nullptr) return;
  // A bird left on screen would hang over the desktop, or over the cut: say so.
  Status s = for_capture ? layer->hide_for_capture(kFollowGoneMs) : layer->hide();
  if (!s) err_line("Tarvo: the follow bird could not be hidden: {}", s.error());
}

namespace {

struct Rest {
  uint64_t draws = 0;  // the draw it follows
  uint64_t start_ms = 0, wake_ms = 0;
  platform::Point cursor;
  bool follow_pointer = true;
  std::optional<platform::Monitor> monitor;
  std::shared_ptr<std::atomic<int32_t>> bob = std::make_shared<std::atomic<int32_t>>(0);
};

void wake_page(app::App& app) {
  if (platform::Window* w = app.host().window(kOverlay))
    (void)w->eval("window.__tarvoFollowWake && window.__tarvoFollowWake()");
}

// One look of a rest: false once it is over. The page is woken when the
// pointer moved (or left the monitor), at its deadline, or when the bird
// cannot be drawn; a newer draw or hide ends the rest without a word.
bool rest_look(app::App& app, const Rest& r) {
  platform::FollowLayer* layer = usable_follow_layer(app);
  platform::Pointer* pointer = app.platform().pointer;
  DrawWatch& watch = draw_watch();
  std::optional<platform::FollowFrame> f;
  {
    std::lock_guard<std::mutex> g(watch.m);
    if (watch.draws != r.draws) return false;
    f = watch.last;
  }
  if (!follow_flags().following.load() || snip_flags().snipping.load()) return false;
  uint64_t now = app.clock().steady_ms();
  auto cursor = pointer != nullptr ? pointer->cursor_pos() : Result<platform::Point>(err(""));
  bool moved =
      !cursor || (r.follow_pointer && (cursor->x != r.cursor.x || cursor->y != r.cursor.y));
  if (cursor && !moved && r.monitor) {
    const platform::Monitor& m = *r.monitor;
    moved = cursor->x < m.position.x || cursor->y < m.position.y ||
            int64_t(cursor->x) >= int64_t(m.position.x) + m.size.width ||
            int64_t(cursor->y) >= int64_t(m.position.y) + m.size.height;
  }
  if (moved || now >= r.wake_ms || layer == nullptr || !f) {
    wake_page(app);
    return false;
  }
  Status drawn;
  if (f->bird && r.follow_pointer) {
    // The perched bird's bob, as the page draws it: 1.4 of its pixels on a
    // 2.26 s swing; drawn only when it comes to another whole pixel.
    platform::Window* w = app.host().window(kOverlay);
    double s = w != nullptr ? window_scale(*w) : 1.0;
    auto bob = [](uint64_t t) { return std::sin(double(t) / 360.0) * 1.4; };
    int32_t dy = int32_t(std::lround((bob(now) - bob(r.start_ms)) * s));
    if (dy != r.bob->exchange(dy)) {
      f->bird->at.y += dy;
      drawn = layer->draw(*f);
    }
  }
  std::lock_guard<std::mutex> g(watch.m);
  if (watch.draws != r.draws) return false;
  // Still up: the watchdog keeps it.
  watch.last_ms = now;
  if (!drawn) {
    watch.failing = true;
    return false;
  }
  return true;
}

bool rest_tick(app::App& app, const Rest& r) {
  if (rest_look(app, r)) return true;
  DrawWatch& watch = draw_watch();
  std::lock_guard<std::mutex> g(watch.m);
  if (watch.resting == r.draws) watch.resting.reset();
  return false;
}

}  // namespace

Status follow_rest(app::App& app, double wake_in_ms, bool follow_pointer) {
  platform::Pointer* pointer = app.platform().pointer;
  if (usable_follow_layer(app) == nullptr || pointer == nullptr)
    return err("the follow bird is not drawn natively on this display");
  auto cursor = pointer->cursor_pos();
  if (!cursor) return err(fmt::format("the pointer cannot be read: {}", cursor.error()));
  Rest r;
  {
    DrawWatch& watch = draw_watch();
    std::lock_guard<std::mutex> g(watch.m);
    if (!watch.last) return err("the follow bird has no frame to keep");
    r.draws = watch.draws;
    watch.resting = watch.draws;
  }
  r.start_ms = app.clock().steady_ms();
  double wait = std::clamp(std::isfinite(wake_in_ms) ? wake_in_ms : 0.0, 0.0, 3600e3);
  r.wake_ms = r.start_ms + uint64_t(wait);
  r.cursor = *cursor;
  r.follow_pointer = follow_pointer;
  r.monitor = follow_monitor(app, *pointer, *cursor);
  app::App* a = &app;
  auto over = std::make_shared<std::atomic<bool>>(false);
  app.clock().every(kFollowRestTickMs, [a, r, over] {
    if (over->load()) return false;
    a->host().post([a, r, over] {
      if (!over->load() && !rest_tick(*a, r)) *over = true;
    });
    return true;
  });
  return Status();
}

}  // namespace tarvo::capture
