/*
 * Simulates a bird chasing the pointer with simple spring-like physics, along with its wing beat,
 * glow, fades and typed pill. start() arms it, step() advances it by one frame and leaves position
 * and flags in the members, and view() turns those into what to draw at a given time without
 * changing anything. The first step after a start, or after the pointer was lost, seeds the
 * position beside the pointer. Once 45 s have passed since the last start or cut, step() hands
 * over to quiet_step(), which parks the bird in a corner. After cut() or stop(), step() does
 * nothing until the next start().
 */
#include "capture/follow_flight.h"

#include <algorithm>
#include <cmath>

#include "util/utf8.h"

namespace tarvo::capture {
namespace {

// Tuning: page pixels, speeds per frame unless named per second.
constexpr double kMaxSpeed = 16;
// Share of the gap between current and wanted velocity that is closed per step, so flight speed
// depends on how often step() is called.
constexpr double kAccel = 0.14;
constexpr double kBrakeRadius = 105;
constexpr double kOffX = 16;
constexpr double kOffY = -30;
constexpr double kDeadzone = 22;
constexpr double kCalmSpeed = 130;  // px/s
constexpr double kWhipSpeed = 700;  // px/s
constexpr double kChaseFloorTight = 0.42;
constexpr double kChaseFloor = 0.2;
constexpr double kLostPuppyChance = 0.3;
constexpr double kTightRiseMult = 2.2;
constexpr double kChaseRise = 0.03;
constexpr double kChaseFall = 0.22;
constexpr double kUrgencyDist = 600;
constexpr double kUrgencyRiseMult = 3;
constexpr double kUrgencySpeedMult = 1.4;
constexpr double kFaceHoldGap = 40;
constexpr double kMoveSpeed = 40;   // px/s
constexpr double kPerchIdle = 360;  // ms
constexpr double kSettleDist = 9;
constexpr double kSettleVel = 0.6;
constexpr double kScurryGap = 60;
constexpr double kFaceThresh = 1.5;
constexpr double kQuietAfter = 45000;
constexpr double kQuietRemind = 180000;
constexpr double kQuietRest = 0.32;
constexpr double kQuietGlideMs = 800;  // the 700 ms move into the corner, and a little
constexpr double kFadeMs = 700;
constexpr double kTypeMs = 24;

constexpr double kSize = 26;
constexpr FlightGlow kHalo{255, 253, 248, 1, 1.5, 1};
constexpr FlightGlow kReadyGlow{255, 215, 106, 1, 7, 1.4};
constexpr FlightGlow kNudgeGlow{255, 107, 107, 1, 5, 1.05};
constexpr const char* kSummonText = "hold Ctrl + drag to cut";
constexpr const char* kNudgeText = "one sec…";
constexpr const char* kRemindText =
    "still with you — Ctrl+drag snips · the hotkey ends the session";

double mix(double a, double b, double k) {
  return a + (b - a) * k;
}

FlightGlow mix(const FlightGlow& a, const FlightGlow& b, double k) {
  return {mix(a.r, b.r, k), mix(a.g, b.g, k),       mix(a.b, b.b, k),
          mix(a.a, b.a, k), mix(a.blur, b.blur, k), mix(a.brightness, b.brightness, k)};
}

// y of a cubic Bézier from (0,0) to (1,1) where its x is p.
double bezier(const double c[4], double p) {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  auto coord = [](double a, double b, double u) {
    double v = 1 - u;
    return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
  };
  double lo = 0, hi = 1, u = p;
  // Bisection for the u whose x is p. It relies on x rising with u, which holds while x1 and x2
  // lie in 0 to 1; 40 halvings bound the loop.
  for (int i = 0; i < 40; ++i) {
    double x = coord(c[0], c[2], u);
    if (std::abs(x - p) < 1e-7) break;
    if (x < p)
      lo = u;
    else
      hi = u;
    u = (lo + hi) / 2;
  }
  return coord(c[1], c[3], u);
}

// The first n characters of a text, as the page slices it.
std::string head(const std::string& text, size_t n) {
  // i counts bytes and k characters. A byte where no sequence is found counts as one character, so
  // the loop still advances; characters() must count the same way, as pill_text() compares the
  // two.
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) {
    size_t len = utf8::sequence_at(text, i);
    i += len > 0 ? len : 1;
  }
  return text.substr(0, i);
}

size_t characters(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) {
    size_t len = utf8::sequence_at(text, i);
    i += len > 0 ? len : 1;
  }
  return n;
}

}  // namespace

double Eased::at(double t) const {
  // The zero-duration test also keeps the division below from dividing by zero.
  if (ms <= 0 || t >= start + ms) return to;
  if (t <= start) return from;
  return mix(from, to, bezier(c, (t - start) / ms));
}

void Eased::go(double t, double v, double duration_ms) {
  // A repeated call with the same goal must not restart the move.
  if (v == to) return;
  // Read before the other fields are overwritten, so a move interrupted halfway goes on from the
  // value that shows.
  from = at(t);
  to = v;
  start = t;
  ms = duration_ms;
}

FollowFlight::FollowFlight(std::function<double(const std::string&)> width_of, uint32_t seed)
    : width_of_(std::move(width_of)), random_(seed) {}

void FollowFlight::start(double t, const std::string& kind, const std::string& tip_level) {
  active_ = true;
  suppressed_ = false;
  seeded_ = false;
  return_glide_ = pending_ready_ = kind == "return";
  // Zero marks that there is no previous frame: the next step assumes 16 ms instead of measuring
  // the pause.
  last_frame_ = 0;
  still_ = 0;
  chase_ = kind == "return" ? 0.55 : 1;
  quiet_since_ = t;
  // Far enough in the past that the first quiet frame gives its reminder at once, unless tips are
  // minimal.
  last_remind_ = -1e18;
  if (quiet_) leave_quiet(t);
  tip_level_ = tip_level;
  if (kind == "summon") show_pill(t, kSummonText, 3600);
}

void FollowFlight::stop() {
  active_ = false;
  seeded_ = false;
  return_glide_ = pending_ready_ = false;
  pill_until_ = 0;
  // Stopping at the typing's own start leaves zero typed characters, unless typing had already
  // been stopped.
  stop_typing(typing_start_);
  bird_shown_ = pill_shown_ = false;
  resting_ = false;
}

void FollowFlight::nudge(double t) {
  show_pill(t, kNudgeText, 1100);
  // Frames may have ceased for a resting bird; the pill needs them to type and to go away.
  resting_ = false;
  if (bird_shown_) glow(t, kNudgeGlow, 300);
}

void FollowFlight::cut(double t) {
  quiet_since_ = t;
  bird_shown_ = false;
  stop_typing(t);
  pill_shown_ = false;
  pill_until_ = 0;
  suppressed_ = true;
  seeded_ = false;
  resting_ = false;
}

void FollowFlight::show_pill(double t, const std::string& text, double ms) {
  pill_full_ = text;
  typing_start_ = t;
  typing_stopped_.reset();
  pill_until_ = t + ms;
}

void FollowFlight::stop_typing(double t) {
  if (!typing_stopped_) typing_stopped_ = t;
}

// Two characters appear per full 24 ms: 100 ms in, 4 ticks have passed and 8 characters show,
// "hold Ctr" of the summon text. After stop_typing() the count freezes.
std::string FollowFlight::pill_text(double t) const {
  double until = typing_stopped_ ? std::min(t, *typing_stopped_) : t;
  double ticks = std::floor((until - typing_start_) / kTypeMs);
  if (ticks <= 0) return "";
  // The cap keeps the value within what the cast to size_t can hold.
  size_t n = size_t(std::min(ticks * 2, 1e6));
  return n >= characters(pill_full_) ? pill_full_ : head(pill_full_, n);
}

void FollowFlight::ride_pill(double t, double width, double height) {
  if (t < pill_until_) {
    pill_shown_ = true;
    // Kept whole on the screen: by an edge it slides along it.
    double w = width_of_(pill_text(t));
    constexpr double kPillHeight = 11.5 * 1.25 + 2 * (3 + 2);
    // The inner max keeps the upper bound from falling below 8 on a tiny overlay, which std::clamp
    // does not allow. With width 1000, x_ 980 and a 150 px pill, 992 is pulled back to 842.
    pill_x_ = std::clamp(x_ + 12, 8.0, std::max(8.0, width - w - 8));
    pill_y_ = std::clamp(y_ - 30, 8.0, std::max(8.0, height - kPillHeight - 8));
  } else {
    pill_shown_ = false;
  }
}

void FollowFlight::set_flap(double t, double flap) {
  if (flap_ == flap) return;
  // A new tempo keeps the beat where it is; a bird that was perched starts
  // its beat afresh.
  if (flap_ <= 0) flap_start_ = t;
  flap_ = flap;
}

void FollowFlight::draw(double x, double y) {
  draw_x_ = x;
  draw_y_ = y;
  mirrored_ = facing_ < 0;
  bird_shown_ = true;
}

void FollowFlight::glow(double t, const FlightGlow& peak, double ms) {
  glow_peak_ = peak;
  glow_start_ = t;
  glow_ms_ = ms;
}

// Leaves out the pill; both callers that decide on resting test pill_until_ themselves.
bool FollowFlight::animating(double t) const {
  return opacity_.running(t) || glide_.running(t) || (glow_peak_ && t < glow_start_ + glow_ms_);
}

void FollowFlight::leave_quiet(double t) {
  quiet_ = false;
  glide_ = Eased{1, 1, 0, 0, {0.2, 0, 0, 1}};  // the move ends where it is
  dim_at_.reset();
  opacity_.go(t, 1, kFadeMs);
}

void FollowFlight::send_ready(Tell& tell) {
  // Cleared here so that one return glide reports ready only once.
  pending_ready_ = false;
  return_glide_ = false;
  tell.ready = true;
}

double FollowFlight::wake_at() const {
  if (quiet_) return tip_level_ == "minimal" ? INFINITY : last_remind_ + kQuietRemind;
  return quiet_since_ + kQuietAfter;
}

void FollowFlight::quiet_step(double t, double width, double height, Tell& tell) {
  if (pending_ready_) send_ready(tell);  // a bird gone quiet mid-glide still reopens the gate
  if (!quiet_) {
    quiet_ = true;
    set_flap(t, 0);
    facing_ = 1;
    // The glide runs from where the bird shows now.
    FlightView v = view(t);
    glide_x_ = v.bird ? v.bird->x : draw_x_;
    glide_y_ = v.bird ? v.bird->y : draw_y_;
    glide_mirrored_ = v.bird && v.bird->mirrored;
    x_ = std::max(10.0, width - 70);
    y_ = std::max(10.0, height - 104);
    // Reset to a finished move at 0 first: go() returns early when the goal is already 1, as it is
    // after leave_quiet(), and the glide would never run.
    glide_ = Eased{0, 0, 0, 0, {0.2, 0, 0, 1}};
    glide_.go(t, 1, kFadeMs);
    // In the corner its place is its top-left corner.
    draw_x_ = x_ + kSize / 2;
    draw_y_ = y_ + kSize / 2;
    mirrored_ = false;
    opacity_.go(t, kQuietRest, kFadeMs);
    quiet_calm_at_ = t + kQuietGlideMs;
  }
  bird_shown_ = true;
  if (tip_level_ != "minimal" && t - last_remind_ > kQuietRemind) {
    last_remind_ = t;
    // Set in the same frame as the fade, it replaces it.
    opacity_.go(t, 0.85, kFadeMs);
    show_pill(t, kRemindText, 4200);
    dim_at_ = t + 4600;
    // Rest has to wait for the dimming at 4600 ms and its 700 ms fade, as frames may stop once
    // resting_ is set.
    quiet_calm_at_ = t + 4600 + kQuietGlideMs;
  }
  if (dim_at_ && t >= *dim_at_) {
    dim_at_.reset();
    opacity_.go(t, kQuietRest, kFadeMs);
  }
  ride_pill(t, width, height);
  // Once the glide and any reminder are over the corner holds still.
  resting_ = t >= quiet_calm_at_ && t >= pill_until_ && !pending_ready_ && !animating(t);
}

void FollowFlight::target(const FlightPointer& p, double t, double width, double height, double& tx,
                          double& ty) {
  // The doubled offset, 32 right and 60 up, outlasts the last sight of the text cursor by 1600 ms,
  // so a flickering cursor shape doesn't make the bird jump to and fro.
  if (p.ibeam) ibeam_until_ = t + 1600;
  double room = t < ibeam_until_ ? 2 : 1;  // clear of the text being typed
  tx = ax_ + kOffX * room;
  ty = ay_ + kOffY * room;
  // Over our own window the target is 30 px outside the nearest edge. For a window at 100,100
  // sized 400 by 300 and an anchor at 480,250, the right edge is 20 px away and wins, giving
  // 530,250. On a tie the earlier edge stays.
  if (!p.own) return;
  struct Edge {
    double d, x, y;
  } edges[] = {
      {std::abs(ax_ - p.ox), p.ox - 30, ay_},
      {std::abs(ax_ - (p.ox + p.ow)), p.ox + p.ow + 30, ay_},
      {std::abs(ay_ - p.oy), ax_, p.oy - 30},
      {std::abs(ay_ - (p.oy + p.oh)), ax_, p.oy + p.oh + 30},
  };
  Edge best = edges[0];
  for (const Edge& e : edges)
    if (e.d < best.d) best = e;
  tx = std::clamp(best.x, 10.0, std::max(10.0, width - 10));
  ty = std::clamp(best.y, 10.0, std::max(10.0, height - 10));
}

FollowFlight::Tell FollowFlight::step(double t, const std::optional<FlightPointer>& p, double width,
                                      double height) {
  Tell tell;
  if (!active_ || suppressed_) return tell;
  seen_ = p;
  // Seconds, capped at 50 ms so that a pause between frames adds little to still_. It feeds only
  // the pointer's speed and still time, not the flight itself.
  double dt = last_frame_ != 0 ? std::min(0.05, (t - last_frame_) / 1000) : 0.016;
  last_frame_ = t;
  resting_ = false;

  if (!p || !p->on_monitor) {
    // At most one hop report per 200 ms, and none when the pointer cannot be read.
    if (p && t - last_hop_ > 200) {
      last_hop_ = t;
      tell.hop = true;
    }
    bird_shown_ = pill_shown_ = false;
    seeded_ = false;
    return tell;
  }

  if (!seeded_) {
    ax_ = p->x;
    ay_ = p->y;
    // A returning bird starts 78 px right of and 56 px above its place, about 96 px off, so there
    // is a glide to land. The flag stays set until ready is sent, so a re-seed before then glides
    // again.
    if (return_glide_) {
      x_ = p->x + kOffX + 78;
      y_ = p->y + kOffY - 56;
      chase_ = 0.55;
    } else {
      x_ = p->x + kOffX;
      y_ = p->y + kOffY;
      chase_ = 1;
    }
    vx_ = vy_ = 0;
    last_x_ = p->x;
    last_y_ = p->y;
    still_ = 0;
    flap_ = -1;
    seeded_ = true;
  }

  // Pointer movement does not put this off; only start() and cut() renew quiet_since_.
  if (t - quiet_since_ > kQuietAfter) {
    quiet_step(t, width, height, tell);
    return tell;
  }
  if (quiet_) leave_quiet(t);

  double speed = dt > 0 ? std::hypot(p->x - last_x_, p->y - last_y_) / dt : 0;
  last_x_ = p->x;
  last_y_ = p->y;
  bool moving = speed > kMoveSpeed;
  still_ = moving ? 0 : still_ + dt * 1000;

  double cgap = std::hypot(p->x - ax_, p->y - ay_);
  // The anchor is dragged so that it ends exactly 22 px behind the pointer; smaller moves leave
  // it, and so the target, in place.
  if (cgap > kDeadzone) {
    double k = (cgap - kDeadzone) / cgap;
    ax_ += (p->x - ax_) * k;
    ay_ += (p->y - ay_) * k;
  }

  double tx = 0, ty = 0;
  target(*p, t, width, height, tx, ty);
  double dx = tx - x_, dy = ty - y_;
  double gap = std::hypot(dx, dy);

  // Drawn once as a movement begins, so the mood holds for the whole movement: about three in ten
  // get the lazier chase.
  if (moving && !was_moving_)
    distracted_ = std::uniform_real_distribution<double>(0, 1)(random_) < kLostPuppyChance;
  was_moving_ = moving;
  double floor = distracted_ ? kChaseFloor : kChaseFloorTight;
  double rise_mood = distracted_ ? 1 : kTightRiseMult;

  // At a gap of 300 px urgency is 0.5: the rise doubles to 0.06 before the mood factor, and the
  // top speed becomes 19.2 px per frame.
  double urgency = std::min(1.0, gap / kUrgencyDist);
  double rise = kChaseRise * (1 + urgency * (kUrgencyRiseMult - 1)) * rise_mood;
  double top = kMaxSpeed * (1 + urgency * (kUrgencySpeedMult - 1));

  // 1 up to 130 px/s and 0 from 700 px/s. At 415 px/s it is 0.5, so with the tight floor gate is
  // 0.42 + 0.58 * 0.5 = 0.71. chase_ drops towards it quickly and recovers slowly, so the bird
  // lags a whipped pointer and then catches up.
  double calm = 1 - std::clamp((speed - kCalmSpeed) / (kWhipSpeed - kCalmSpeed), 0.0, 1.0);
  double gate = floor + (1 - floor) * calm;
  chase_ += (gate - chase_) * (gate > chase_ ? rise : kChaseFall);

  double arrive = gap > kBrakeRadius ? 1 : gap / kBrakeRadius;
  double want = top * arrive * chase_;
  double ux = gap > 0.001 ? dx / gap : 0;
  double uy = gap > 0.001 ? dy / gap : 0;
  vx_ += (ux * want - vx_) * kAccel;
  vy_ += (uy * want - vy_) * kAccel;
  double v = std::hypot(vx_, vy_);
  // top shrinks as the gap closes, so speed gained further out may exceed it.
  if (v > top) {
    vx_ *= top / v;
    vy_ *= top / v;
  }
  x_ += vx_;
  y_ += vy_;

  double vel = std::hypot(vx_, vy_);
  bool settled = vel < kSettleVel;
  bool perched = !moving && still_ > kPerchIdle && gap < kSettleDist && settled;
  bool scurrying = gap > kScurryGap && chase_ > 0.4;

  // Must come before resting_ is set: the glow started here counts as animating and keeps frames
  // coming until it has faded.
  if (pending_ready_ && gap < 55 && vel < 11) {
    glow(t, kReadyGlow, 380);
    send_ready(tell);
  }

  resting_ = perched && !pending_ready_ && t >= pill_until_ && !animating(t);
  if (perched) {
    set_flap(t, 0);
    // The bob goes only into the drawn position; y_ stays put so the physics doesn't chase it.
    draw(x_, y_ + std::sin(t / 360) * 1.4);
  } else {
    set_flap(t, scurrying ? 0.24 : 0.34);
    // Turning needs a wide gap and clear sideways speed, which keeps the bird from flipping back
    // and forth near its place.
    if (gap > kFaceHoldGap && chase_ > 0.35) {
      if (vx_ > kFaceThresh)
        facing_ = 1;
      else if (vx_ < -kFaceThresh)
        facing_ = -1;
    }
    draw(x_, y_);
  }
  ride_pill(t, width, height);
  return tell;
}

void FollowFlight::bob(double t) {
  // Same formula as the perched branch of step(), so the bob runs on smoothly between frames. In
  // the quiet corner the bird holds still.
  if (resting_ && !quiet_ && bird_shown_) draw(x_, y_ + std::sin(t / 360) * 1.4);
}

FlightView FollowFlight::view(double t) const {
  FlightView v;
  if (!active_) return v;
  if (bird_shown_) {
    FlightBird b;
    b.size = kSize;
    b.x = draw_x_;
    b.y = draw_y_;
    b.mirrored = mirrored_;
    if (glide_.running(t)) {
      double k = glide_.at(t);
      b.x = mix(glide_x_, draw_x_, k);
      b.y = mix(glide_y_, draw_y_, k);
      // Its flip unfolds through the move: mirrored for the first half.
      b.mirrored = glide_mirrored_ && k < 0.5;
    }
    if (flap_ <= 0) {
      b.frame = 2;  // wings level
    } else {
      // The fraction of the current beat picks one of five frames: 300 ms into a 0.24 s tempo is
      // 1.25 beats, and 0.25 * 5 gives frame 1.
      double beats = (t - flap_start_) / (flap_ * 1000);
      b.frame = uint32_t(std::clamp(std::floor((beats - std::floor(beats)) * 5), 0.0, 4.0));
    }
    b.opacity = opacity_.at(t);
    b.glow = kHalo;
    if (glow_peak_ && t >= glow_start_ && t < glow_start_ + glow_ms_) {
      static constexpr double kEaseOut[4] = {0, 0, 0.58, 1};
      double e = bezier(kEaseOut, (t - glow_start_) / glow_ms_);
      // Up to the peak and back in one eased run. As the curve is fast at first, the peak comes
      // about a third of the way in, near 130 ms of a 380 ms glow.
      b.glow = e < 0.5 ? mix(kHalo, *glow_peak_, e * 2) : mix(*glow_peak_, kHalo, (e - 0.5) * 2);
    }
    v.bird = b;
  }
  if (pill_shown_) v.pill = FlightPill{pill_text(t), pill_x_, pill_y_};
  return v;
}

}  // namespace tarvo::capture
