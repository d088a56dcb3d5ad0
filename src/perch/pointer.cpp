/*
 * Draws the session's three cursor images from polygon outlines and hands them to the platform's
 * cursor service. For each pixel the signed distance from its centre to the outline is worked out,
 * and that distance alone picks the colour: fill inside, a pale rim around it, then a fade to
 * nothing.
 */
#include "perch/pointer.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace tarvo::perch {
namespace {

struct Vertex {
  float x, y;
};

// Cursor pixels, origin top-left, y downwards; each outline closes on itself.
constexpr Vertex kArrow[] = {{2, 2},      {2, 24.5f},  {7.8f, 19}, {11.6f, 27.5f},
                             {14.8f, 26}, {11.2f, 18}, {17.5f, 18}};
constexpr Vertex kHand[] = {{9.5f, 2.5f}, {13, 2.5f}, {13, 12},   {16.5f, 12}, {16.5f, 13.5f},
                            {20, 13.5f},  {20, 15},   {23, 15},   {23, 22},    {20.5f, 26.5f},
                            {12, 26.5f},  {8, 21},    {5.5f, 17}, {7, 14.5f},  {9.5f, 16}};
constexpr Vertex kIBeam[] = {{10.5f, 6},  {21.5f, 6},  {21.5f, 9},  {17.5f, 9},
                             {17.5f, 23}, {21.5f, 23}, {21.5f, 26}, {10.5f, 26},
                             {10.5f, 23}, {14.5f, 23}, {14.5f, 9},  {10.5f, 9}};

constexpr uint32_t kSide = 32;
constexpr float kOutline = 1.6f;  // opaque outline width
constexpr float kFade = 0.8f;     // then the outline fades out over this much
// Equals kOutline + kFade (1.6 + 0.8); change the three together or the fade jumps.
constexpr float kFadeEnd = 2.4f;

constexpr platform::Rgba kFill{217, 79, 61, 255};
constexpr platform::Rgba kPaper{255, 253, 248, 255};

float edge_distance(Vertex p, Vertex a, Vertex b) {
  float dx = b.x - a.x, dy = b.y - a.y;
  float len2 = dx * dx + dy * dy;
  // Projects p onto the edge as a fraction of its length; a zero-length edge would divide by zero,
  // so it counts as its point a. The clamp below keeps the nearest point between the ends.
  float t = len2 == 0 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
  t = std::clamp(t, 0.0f, 1.0f);
  float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

// Distance to the outline, negative inside (even-odd rule).
float signed_distance(Vertex p, std::span<const Vertex> poly) {
  float d = INFINITY;
  bool inside = false;
  size_t n = poly.size();
  // j trails i and starts at the last vertex, so the closing edge is measured too.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    Vertex a = poly[i], b = poly[j];
    d = std::min(d, edge_distance(p, a, b));
    // Flips for each edge crossed by a ray going right from p. The first test is false for a
    // horizontal edge, so the division never sees a zero height, and a shared vertex is not
    // counted twice.
    if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x)
      inside = !inside;
  }
  return inside ? -d : d;
}

platform::Rgba shade(float d) {
  if (d <= 0) return kFill;
  if (d <= kOutline) return kPaper;
  if (d <= kFadeEnd) {
    platform::Rgba c = kPaper;
    // At d = 2.0 this is 0.4 / 0.8, half of 255, stored as 127.
    c.a = uint8_t(255.0f * std::clamp((kFadeEnd - d) / kFade, 0.0f, 1.0f));
    return c;
  }
  return {};
}

}  // namespace

platform::CursorImage draw_session_cursor(SessionShape shape) {
  std::span<const Vertex> poly;
  platform::Point hotspot;
  switch (shape) {
    case SessionShape::Arrow:
      poly = kArrow;
      hotspot = {2, 2};
      break;
    case SessionShape::Hand:
      poly = kHand;
      hotspot = {11, 3};
      break;
    case SessionShape::IBeam:
      poly = kIBeam;
      // The middle of the outline, which spans x 10.5 to 21.5 and y 6 to 26.
      hotspot = {16, 16};
      break;
  }
  platform::CursorImage out;
  out.hotspot = hotspot;
  out.image.width = kSide;
  out.image.height = kSide;
  out.image.rgba.assign(size_t(kSide) * kSide * 4, 0);
  for (uint32_t r = 0; r < kSide; ++r) {
    for (uint32_t c = 0; c < kSide; ++c) {
      platform::Rgba px = shade(signed_distance({c + 0.5f, r + 0.5f}, poly));
      // Rows run from the top, four bytes a pixel: r = 1, c = 2 starts at byte 136.
      uint8_t* p = &out.image.rgba[(size_t(r) * kSide + c) * 4];
      p[0] = px.r;
      p[1] = px.g;
      p[2] = px.b;
      p[3] = px.a;
    }
  }
  return out;
}

void install_session_pointer(app::App& app) {
  platform::CursorService* cursors = app.platform().cursors;
  if (cursors == nullptr) return;
  // Drawn afresh each time: three small images, cheaper than keeping them.
  (void)cursors->install(draw_session_cursor(SessionShape::Arrow),
                         draw_session_cursor(SessionShape::Hand),
                         draw_session_cursor(SessionShape::IBeam));
}

}  // namespace tarvo::perch
