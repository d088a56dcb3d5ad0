/*
 * Works out what a flight shows at a given moment from the plan and the time alone. No state is
 * kept between calls, so frames may be skipped or asked for in any order. In flight_frame the bird
 * follows eased time over the whole duration, while the beat runs on its own clock and can outlast
 * the bird. Placing a note is a separate calculation that only keeps the pill inside its area.
 */
#include "platform/flight_layer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvo::platform {
namespace {

// The y of a CSS cubic-bezier(x1, y1, x2, y2) at x: Newton's steps, then
// bisection where the slope is too flat for them.
double bezier(double x1, double y1, double x2, double y2, double x) {
  // The curve's end points are fixed at 0 and 1, so a and b are the two middle control values. The
  // same formula serves x and y.
  auto at = [](double a, double b, double t) {
    return 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
  };
  auto slope = [](double a, double b, double t) {
    return 3 * a * (1 - t) * (1 - t) + 6 * (b - a) * (1 - t) * t + 3 * (1 - b) * t * t;
  };
  double t = x;
  for (int i = 0; i < 8; ++i) {
    double err = at(x1, x2, t) - x;
    if (std::abs(err) < 1e-7) return at(y1, y2, t);
    double d = slope(x1, x2, t);
    // Dividing by so small a slope would throw t far off the curve.
    if (std::abs(d) < 1e-6) break;
    t -= err / d;
  }
  // Halving works because x never falls as t goes from 0 to 1 while x1 and x2 lie in that range,
  // as they do for the curves in ease.
  double lo = 0, hi = 1;
  t = x;
  for (int i = 0; i < 40; ++i) {
    double v = at(x1, x2, t);
    if (std::abs(v - x) < 1e-7) break;
    (v < x ? lo : hi) = t;
    t = (lo + hi) / 2;
  }
  return at(y1, y2, t);
}

double lerp(double a, double b, double k) {
  return a + (b - a) * k;
}

ScreenPoint lerp(const ScreenPoint& a, const ScreenPoint& b, double k) {
  return {lerp(a.x, b.x, k), lerp(a.y, b.y, k)};
}

struct UnsureKey {
  double offset, scale, opacity;
};
// Offsets must rise strictly, as flight_frame divides by the gap between neighbours, and must end
// at 1 to cover the whole beat.
constexpr std::array<UnsureKey, 5> kUnsure{
    {{0, 0.4, 0}, {0.18, 1.3, 1}, {0.34, 1, 1}, {0.78, 1, 1}, {1, 1, 0}}};

}  // namespace

double ease(Easing e, double p) {
  p = std::clamp(p, 0.0, 1.0);
  switch (e) {
    case Easing::EaseIn:
      return bezier(0.42, 0, 1, 1, p);
    case Easing::EaseOut:
      return bezier(0, 0, 0.58, 1, p);
    case Easing::EaseInOut:
      return bezier(0.42, 0, 0.58, 1, p);
  }
  return p;
}

FlightFrame flight_frame(const FlightPlan& plan, double t_ms) {
  FlightFrame f;
  double d = plan.duration_ms;
  double s = plan.scale > 0 ? plan.scale : 1.0;
  double beat_start = d * kBeatAt;
  double beat_ms = plan.beat == ArrivalBeat::Letter ? kLetterMs : kUnsureMs;
  if (t_ms < 0) t_ms = 0;
  // The later end counts: a 1000 ms flight with a letter has its beat from 820 to 1140 ms, so it
  // is over at 1140.
  f.over = t_ms >= std::max(d, beat_start + beat_ms);

  // This also keeps a zero duration away from the division by d.
  if (t_ms < d) {
    // Keyframes at 0, 55, 92 and 100 % of the eased time, straight between.
    double p = ease(plan.easing, t_ms / d);
    f.bird = true;
    f.mirrored = plan.to.x < plan.from.x;
    // At 130 ms this is 130 * 5 / 300 = 2.17, so frame 2.
    f.flap = int(std::fmod(t_ms, kFlapCycleMs) * 5 / kFlapCycleMs) % 5;
    if (p < 0.55) {
      f.centre = lerp(plan.from, plan.bow, p / 0.55);
      f.opacity = 1;
    } else if (p < 0.92) {
      f.centre = lerp(plan.bow, plan.to, (p - 0.55) / 0.37);
      f.opacity = 1;
    } else {
      f.centre = plan.to;
      // Fades over the last 8 % of eased time: p = 0.96 gives about 0.5.
      f.opacity = std::clamp(1 - (p - 0.92) / 0.08, 0.0, 1.0);
    }
  }

  double bt = t_ms - beat_start;
  if (bt >= 0 && bt < beat_ms) {
    f.beat = true;
    if (plan.beat == ArrivalBeat::Letter) {
      // Drops 18 page pixels as it fades.
      double q = ease(Easing::EaseIn, bt / beat_ms);
      f.beat_at = {plan.to.x - 11 * s, plan.to.y + lerp(-8, 10, q) * s};
      f.beat_opacity = 1 - q;
    } else {
      double q = ease(Easing::EaseOut, bt / beat_ms);
      f.beat_at = {plan.to.x - 11 * s, plan.to.y - 11 * s};
      // Starts at 1 so that row k - 1 exists, and stops at the last row. For q = 0.26 the rows are
      // 0.18 and 0.34, so u = 0.5, the scale is 1.15 and the opacity 1.
      size_t k = 1;
      while (k + 1 < kUnsure.size() && q > kUnsure[k].offset) ++k;
      const UnsureKey& a = kUnsure[k - 1];
      const UnsureKey& b = kUnsure[k];
      double u = std::clamp((q - a.offset) / (b.offset - a.offset), 0.0, 1.0);
      f.beat_scale = lerp(a.scale, b.scale, u);
      f.beat_opacity = lerp(a.opacity, b.opacity, u);
    }
  }
  return f;
}

Point note_place(const NotePlan& n, int w, int) {
  double s = n.scale > 0 ? n.scale : 1.0;
  double right = double(n.area.x) + n.area.width;
  // The left margin is applied last, so it wins when the pill is too wide for both. With scale 1,
  // an area from 0 to 800, w = 200 and the anchor at 700, min(718, 592) gives 592.
  double left = std::max(n.area.x + 8 * s, std::min(n.anchor.x + 18 * s, right - w - 8 * s));
  double top = std::max(n.area.y + 8 * s, n.anchor.y - 56 * s);
  return {int32_t(std::lround(left)), int32_t(std::lround(top))};
}

}  // namespace tarvo::platform
