/*
 * Turns the page's JSON marks into Mark records and paints them into an RGBA image. Decoding uses
 * a strict reader whose ReadError is caught in the two public decode functions and returned as an
 * error result; the argument form also enforces the limits on marks and points. Rendering takes
 * the marks in order: it drops non-finite points, tints the inside if asked, then strokes a wide
 * pale halo and the ink on top. The strokes share one coverage mask, which each pass must hand
 * back zeroed.
 */
#include "pen/marks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

#include "util/strict_json.h"

namespace tarvo::pen {
namespace {

// Marks are read with the shared strict reader rather than from the tree the
// dispatch already built: that tree keeps only the last of a key given twice,
// and a repeated key in a mark must be an error.
constexpr json::Dialect kMarkDialect{
    .columns_count_characters = true,
    .leading_zero_is_error = true,
    .type_errors_quote_value = true,
    .out_of_range_is_invalid_value = true,
    .trailing_comma_error = true,
    .eof_before_colon = true,
    .escape_errors_at_backslash = false,
    .skip_depth_limit = 128,
    .nul_reads_as_end = false,
};

constexpr const char* kMarkObject = "struct Mark";
constexpr const char* kMarkArray = "struct Mark with 4 elements";

// A JSON number as f32; beyond the float range it is an infinity.
float read_f32(json::Reader& r) {
  double d = r.number("f32");
  // Casting a finite double beyond FLT_MAX to float is undefined behaviour, so 1e39 is made an
  // infinity by hand. Later steps cope with it: finite_points drops such a coordinate and
  // clamp_weight limits such a weight.
  if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX))
    return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

MarkPoint read_point(json::Reader& r) {
  constexpr const char* kTuple = "a tuple of size 2";
  size_t at = r.offset();
  r.begin_array(kTuple);
  MarkPoint p;
  size_t n = 0;
  while (r.next_element()) {
    // Elements past the second are skipped rather than refused at once, so the error can give the
    // full count: [1,2,3] fails with "invalid length 3".
    if (n == 0)
      p.x = read_f32(r);
    else if (n == 1)
      p.y = read_f32(r);
    else
      r.skip_value();
    ++n;
  }
  if (n != 2) r.fail_at(at, fmt::format("invalid length {}, expected {}", n, kTuple));
  return p;
}

std::vector<MarkPoint> read_points(json::Reader& r) {
  r.begin_array("a sequence");
  std::vector<MarkPoint> pts;
  while (r.next_element()) pts.push_back(read_point(r));
  return pts;
}

std::string read_string(json::Reader& r) {
  if (r.peek() != '"') r.type_error("a string");
  return r.string();
}

// A mark is either an array in the fixed order w, pts, color, fill or an object with those keys.
// In both forms w and pts are required, while a missing color or fill keeps the default from Mark.
Mark read_mark(json::Reader& r) {
  Mark m;
  char c = r.peek();
  if (c == '[') {
    size_t at = r.offset();
    r.begin_array(kMarkArray);
    size_t n = 0;
    while (r.next_element()) {
      switch (n) {
        case 0: m.w = read_f32(r); break;
        case 1: m.pts = read_points(r); break;
        case 2: m.color = read_string(r); break;
        case 3: m.fill = r.boolean(); break;
        default: r.skip_value(); break;
      }
      ++n;
    }
    if (n < 2 || n > 4)
      r.fail_at(at, fmt::format("invalid length {}, expected {}", n, kMarkArray));
    return m;
  }
  if (c != '{') r.type_error(kMarkObject);
  r.begin_object(kMarkObject);
  bool seen[4] = {false, false, false, false};
  static constexpr const char* kKeys[4] = {"w", "pts", "color", "fill"};
  std::string key;
  size_t off;
  while (r.next_key(key, off)) {
    int k = -1;
    // k indexes seen and selects the case below, so kKeys and the cases must keep the same order.
    for (int i = 0; i < 4; ++i)
      if (key == kKeys[i]) k = i;
    // Unknown keys are skipped even when repeated; only the four known ones are checked for
    // duplicates.
    if (k < 0) {
      r.skip_value();
      continue;
    }
    if (seen[k]) r.fail_at(off, fmt::format("duplicate field `{}`", key));
    seen[k] = true;
    switch (k) {
      case 0: m.w = read_f32(r); break;
      case 1: m.pts = read_points(r); break;
      case 2: m.color = read_string(r); break;
      case 3: m.fill = r.boolean(); break;
    }
  }
  if (!seen[0]) r.fail("missing field `w`");
  if (!seen[1]) r.fail("missing field `pts`");
  return m;
}

std::vector<Mark> read_marks(json::Reader& r) {
  r.begin_array("a sequence");
  std::vector<Mark> marks;
  while (r.next_element()) marks.push_back(read_mark(r));
  return marks;
}

// Exactly kMaxMarks marks or kMaxMarkPoints points still pass. Points are summed over the whole
// list and include non-finite ones, which are dropped only when rendering.
Status check_limits(const std::vector<Mark>& marks) {
  if (marks.size() > kMaxMarks) return err("too many marks");
  size_t points = 0;
  for (const Mark& m : marks) {
    points += m.pts.size();
    if (points > kMaxMarkPoints) return err("too many marks");
  }
  return Status();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Halves round away from zero, so 127.5 gives 128. The clamp comes before the cast because casting
// an out-of-range double to uint8_t is undefined.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Points the page cannot have meant: a non-finite coordinate is dropped.
std::vector<MarkPoint> finite_points(const std::vector<MarkPoint>& pts) {
  std::vector<MarkPoint> out;
  out.reserve(pts.size());
  for (const MarkPoint& p : pts)
    if (std::isfinite(p.x) && std::isfinite(p.y)) out.push_back(p);
  return out;
}

// clamp(w, 0.4, 3); NaN takes the lower end, infinities the nearer one.
float clamp_weight(float w) {
  if (std::isnan(w)) return 0.4f;
  return std::clamp(w, 0.4f, 3.0f);
}

// Even-odd scanline fill: for each row it finds where the outline crosses the row's middle, sorts
// the crossings and tints between them in pairs. The middle of a five-pointed star drawn in one
// line therefore stays untinted. The points must be finite and not empty, since p[0] is read
// unchecked.
void fill_polygon(platform::Image& img, const std::vector<MarkPoint>& p, Ink ink) {
  const int64_t W = img.width, H = img.height;
  double min_y = p[0].y, max_y = p[0].y;
  for (const MarkPoint& q : p) {
    min_y = std::min(min_y, double(q.y));
    max_y = std::max(max_y, double(q.y));
  }
  // Rows are clipped while still doubles, because a float coordinate can lie far outside the range
  // of int64_t.
  const double row_lo = std::max(std::floor(min_y), 0.0);
  const double row_hi = std::min(std::ceil(max_y), double(H - 1));
  std::vector<double> xs;
  for (double yd = row_lo; yd <= row_hi; yd += 1) {
    const int64_t y = int64_t(yd);
    const double yc = yd + 0.5;
    xs.clear();
    for (size_t k = 0; k < p.size(); ++k) {
      const MarkPoint& a = p[k];
      const MarkPoint& b = p[(k + 1) % p.size()];
      // A point exactly on yc counts as not beyond it for both edges that share it, so the
      // crossings stay even in number. Horizontal edges are skipped too, which keeps the division
      // below away from zero.
      if ((a.y > yc) == (b.y > yc)) continue;
      const double x = double(a.x) + (yc - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
      if (!std::isnan(x)) xs.push_back(x);
    }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      const double lo = std::max(std::ceil(xs[k]), 0.0);
      const double hi = std::min(std::floor(xs[k + 1]), double(W - 1));
      if (lo > hi) continue;
      for (int64_t x = int64_t(lo); x <= int64_t(hi); ++x) {
        uint8_t* px = &img.rgba[size_t(y * W + x) * 4];
        // The wash is 35% ink over 65% of what is there: a channel at 200 under ink 100 becomes
        // 165.
        px[0] = to_byte(0.65 * px[0] + 0.35 * ink.r);
        px[1] = to_byte(0.65 * px[1] + 0.35 * ink.g);
        px[2] = to_byte(0.65 * px[2] + 0.35 * ink.b);
        if (px[3] < 90) px[3] = 89;
      }
    }
  }
}

// The t in [1, n] whose samples along a → b can have a box inside the image,
// widened by one on each side; the exact box test still decides each sample.
bool sample_range(double ax, double ay, double dx, double dy, double n, double r, double W,
                  double H, double& t0, double& t1) {
  // Sample t lies at a + d * t / n, so t = n is b. t = 0 is left out because it is the end of the
  // previous segment or the polyline's first sample.
  t0 = 1;
  t1 = n;
  auto narrow = [&](double p, double d, double lo, double hi) {
    if (d == 0) {
      // Without movement on this axis, the whole range stays or, when the line lies off the image,
      // t0 is pushed past t1 to empty it.
      if (p <= lo || p >= hi) t0 = n + 1;
      return;
    }
    double u = (lo - p) * n / d, v = (hi - p) * n / d;
    if (u > v) std::swap(u, v);
    t0 = std::max(t0, std::floor(u) - 1);
    t1 = std::min(t1, std::ceil(v) + 1);
  };
  // A sample box runs from floor(p - r - 1) to ceil(p + r + 1), so it reaches pixels 0 to W - 1
  // only while p is above -r - 2 and below W + r + 1.
  narrow(ax, dx, -r - 2, W + r + 1);
  narrow(ay, dy, -r - 2, H + r + 1);
  return t0 <= t1;
}

}  // namespace

// The longer side decides: 1920 by 1080 gives 4.8, while sides up to 600 give 1.5 and from 2000 up
// give 5.
float mark_scale(uint32_t width, uint32_t height) {
  return std::clamp(float(std::max(width, height)) / 400.0f, 1.5f, 5.0f);
}

Ink parse_ink(std::string_view text) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  // Short forms are not expanded: "#fff" has three digits and gives the default ink.
  if (text.size() != 6) return Ink{};
  int d[6];
  for (int i = 0; i < 6; ++i)
    if ((d[i] = hex_digit(text[i])) < 0) return Ink{};
  // Two digits make one channel: "d9" is 13 * 16 + 9 = 217.
  return Ink{uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5]), 255};
}

Result<std::vector<Mark>> decode_marks(std::string_view json_array) {
  try {
    json::Reader r(json_array, kMarkDialect);
    std::vector<Mark> marks = read_marks(r);
    r.end();
    return marks;
  } catch (const json::ReadError& e) {
    return err(e.what());
  }
}

Result<std::vector<Mark>> decode_marks_arg(std::string_view args_json, std::string_view key,
                                           std::string_view command) {
  auto fail = [&](const std::string& why) {
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why));
  };
  std::optional<std::vector<Mark>> marks;
  try {
    json::Reader r(args_json, kMarkDialect);
    r.begin_object("a map");
    std::string k;
    size_t off;
    // As for every other argument, the last of a repeated argument key counts.
    while (r.next_key(k, off)) {
      // A value that a later one replaces is still read in full, so a malformed mark in it fails
      // the call.
      if (k == key)
        marks = read_marks(r);
      else
        r.skip_value();
    }
    r.end();
  } catch (const json::ReadError& e) {
    return fail(e.what());
  }
  if (!marks)
    return fail(fmt::format("command {} missing required key {}", command, key));
  // Limit errors go out as the bare "too many marks", without the "invalid args" wording that fail
  // adds.
  if (Status s = check_limits(*marks); !s) return err(s.error());
  return std::move(*marks);
}

void stroke_polyline(platform::Image& img, std::vector<float>& mask,
                     const std::vector<MarkPoint>& pts, float radius, Ink color) {
  if (pts.empty() || img.empty()) return;
  const int64_t W = img.width, H = img.height;
  const double r = radius;
  // The box starts inverted, so the first sample sets it and bx1 stays -1 when nothing touched the
  // image.
  int64_t bx0 = W, by0 = H, bx1 = -1, by1 = -1;  // bounding box of all sample boxes

  auto sample = [&](double x, double y) {
    const double xl = std::max(std::floor(x - r - 1), 0.0);
    const double xh = std::min(std::ceil(x + r + 1), double(W - 1));
    const double yl = std::max(std::floor(y - r - 1), 0.0);
    const double yh = std::min(std::ceil(y + r + 1), double(H - 1));
    if (xl > xh || yl > yh) return;
    const int64_t i0 = int64_t(xl), i1 = int64_t(xh), j0 = int64_t(yl), j1 = int64_t(yh);
    for (int64_t j = j0; j <= j1; ++j) {
      for (int64_t i = i0; i <= i1; ++i) {
        const double dist = std::hypot(double(i) - x, double(j) - y);
        // Coverage fades over one pixel at the rim: with r = 4 it is 1 up to distance 3.5, 0.5 at
        // 4 and 0 from 4.5.
        const float cov = float(std::clamp(r + 0.5 - dist, 0.0, 1.0));
        float& cell = mask[size_t(j * W + i)];
        // Taking the maximum instead of a sum keeps overlapping samples of one pass from
        // thickening the soft edge.
        cell = std::max(cell, cov);
      }
    }
    bx0 = std::min(bx0, i0);
    bx1 = std::max(bx1, i1);
    by0 = std::min(by0, j0);
    by1 = std::max(by1, j1);
  };

  // The segments below start at step 1, so the first point is drawn here. This also makes a
  // single-point mark a dot.
  sample(pts[0].x, pts[0].y);
  for (size_t k = 0; k + 1 < pts.size(); ++k) {
    const double ax = pts[k].x, ay = pts[k].y;
    const double dx = double(pts[k + 1].x) - ax, dy = double(pts[k + 1].y) - ay;
    // Samples lie at most one pixel apart. The minimum of 1 keeps the division by n valid when two
    // neighbouring points coincide.
    const double n = std::max(std::ceil(std::hypot(dx, dy)), 1.0);
    double t0, t1;
    if (!sample_range(ax, ay, dx, dy, n, r, double(W), double(H), t0, t1)) continue;
    // The range is a few image widths at most, whatever the segment's length.
    const int64_t count = int64_t(t1 - t0);
    for (int64_t k = 0; k <= count; ++k) {
      const double t = t0 + double(k);
      sample(ax + dx * t / n, ay + dy * t / n);
    }
  }

  if (bx1 < 0) return;
  for (int64_t j = by0; j <= by1; ++j) {
    for (int64_t i = bx0; i <= bx1; ++i) {
      float& cell = mask[size_t(j * W + i)];
      const double f = cell;
      if (!(f > 0)) continue;
      // Each touched cell lies inside the box, so clearing here returns the mask to all zero
      // without wiping it whole. A leftover value would be painted again by the next pass.
      cell = 0;
      uint8_t* px = &img.rgba[size_t(j * W + i) * 4];
      px[0] = to_byte(px[0] * (1 - f) + color.r * f);
      px[1] = to_byte(px[1] * (1 - f) + color.g * f);
      px[2] = to_byte(px[2] * (1 - f) + color.b * f);
      // Alpha can only rise: a stroke shows up on transparent pixels and never thins opaque ones.
      px[3] = std::max(px[3], to_byte(f * 255));
    }
  }
}

void render_marks(platform::Image& img, const std::vector<Mark>& marks) {
  if (img.empty() || marks.empty()) return;
  std::vector<float> mask(size_t(img.width) * img.height, 0.0f);
  const float scale = mark_scale(img.width, img.height);
  const Ink halo{255, 253, 248, 255};
  for (const Mark& m : marks) {
    const Ink ink = parse_ink(m.color);
    const std::vector<MarkPoint> pts = finite_points(m.pts);
    // The brush is a radius: weight 2 on an 800 by 600 image has scale 2, so the ink radius is 4
    // and the halo's 6.
    const float brush = clamp_weight(m.w) * scale;
    // The count is taken after non-finite points are gone; with fewer than three left, only the
    // stroke is drawn.
    if (m.fill && pts.size() > 2) fill_polygon(img, pts, ink);
    // The halo must come first, or it would cover the ink. Its extra 2 pixels do not grow with the
    // scale.
    stroke_polyline(img, mask, pts, brush + 2, halo);
    stroke_polyline(img, mask, pts, brush, ink);
  }
}

}  // namespace tarvo::pen
