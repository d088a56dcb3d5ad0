// The follow layer's pictures, drawn without a display: the bird's frame,
// facing, opacity and glow, and the pill's plain text and scale.
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/x11_follow_layer.h"

namespace tarvo::platform::linux_backend {
namespace {

// Five 4-pixel frames; frame f is opaque red f * 50 + 30 in its left half and
// clear in its right half, so a mirrored frame shows on the other side.
cairo_surface_t* test_strip() {
  Image img{20, 4, std::vector<uint8_t>(20 * 4 * 4, 0)};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t f = 0; f < 5; ++f)
      for (uint32_t x = 0; x < 2; ++x) {
        uint8_t* p = &img.rgba[(y * 20 + f * 4 + x) * 4];
        p[0] = uint8_t(f * 50 + 30);
        p[3] = 255;
      }
  return cairo_from_rgba(img);
}

struct Px {
  int a, r, g, b;
};

Px at(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                y * cairo_image_surface_get_stride(s));
  uint32_t v = row[x];
  return {int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

TEST(FollowLayerPictures, TheBirdShowsItsFrameFacingAndOpacity) {
  cairo_surface_t* strip = test_strip();
  ASSERT_NE(strip, nullptr);
  struct Case {
    const char* name;
    FollowBird bird;
    int filled_x, clear_x;  // inside the bird's square
    int alpha;
  } cases[] = {
      {"frame 2 facing right", {{0, 0}, 4, false, 2, 1.0, std::nullopt}, 0, 3, 255},
      {"frame 2 facing left", {{0, 0}, 4, true, 2, 1.0, std::nullopt}, 3, 0, 255},
      {"frame 4 at half opacity", {{0, 0}, 4, false, 4, 0.5, std::nullopt}, 1, 2, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int m = -1;
    cairo_surface_t* p = follow_bird_picture(strip, c.bird, &m);
    ASSERT_NE(p, nullptr);
    ASSERT_GE(m, 0);
    EXPECT_EQ(cairo_image_surface_get_width(p), 4 + 2 * m);
    Px in = at(p, m + c.filled_x, m + 1);
    EXPECT_NEAR(in.a, c.alpha, 1);
    // Premultiplied: the frame's red at that opacity.
    EXPECT_NEAR(in.r, (int(c.bird.frame) * 50 + 30) * c.alpha / 255, 1);
    EXPECT_EQ(at(p, m + c.clear_x, m + 1).a, 0);
    if (m > 0) {
      EXPECT_EQ(at(p, m - 1, m + 1).a, 0);  // no filter, nothing around it
    }
    cairo_surface_destroy(p);
  }
  // A frame the strip does not have draws nothing.
  EXPECT_EQ(follow_bird_picture(strip, {{0, 0}, 4, false, 5, 1.0, std::nullopt}, nullptr), nullptr);
  cairo_surface_destroy(strip);
}

TEST(FollowLayerPictures, AGlowSurroundsTheBirdInItsColourAndBrightens) {
  cairo_surface_t* strip = test_strip();
  FollowBird plain{{0, 0}, 4, false, 1, 1.0, std::nullopt};
  FollowBird gold = plain;
  gold.glow = FollowGlow{{255, 215, 106, 255}, 2, 1.4};
  int m = 0;
  cairo_surface_t* p = follow_bird_picture(strip, gold, &m);
  ASSERT_NE(p, nullptr);
  ASSERT_GT(m, 2);
  // Left of the bird: its glow, gold.
  Px g = at(p, m - 1, m + 2);
  EXPECT_GT(g.a, 60);
  EXPECT_GT(g.g, g.b);
  EXPECT_GT(g.r, g.b);
  // The bird itself, brighter by 1.4.
  EXPECT_NEAR(at(p, m, m + 1).r, std::min(255, int((50 + 30) * 1.4 + 0.5)), 2);
  cairo_surface_destroy(p);
  cairo_surface_destroy(strip);
}

TEST(FollowLayerPictures, ThePillReadsItsTextPlainAndScales) {
  auto size = [](const std::string& text, double scale) {
    cairo_surface_t* p = follow_pill_picture(text, scale);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return std::pair<int, int>{0, 0};
    std::pair<int, int> wh{cairo_image_surface_get_width(p), cairo_image_surface_get_height(p)};
    cairo_surface_destroy(p);
    return wh;
  };
  auto one = size("x", 1.0);
  // The page's pill: a 14.375-pixel line, 3 + 2 pixels above and below, and
  // the 2-pixel shadow.
  EXPECT_EQ(one.second, 27);
  // Markup is shown as the characters it is made of.
  EXPECT_GT(size("<b>x</b>", 1.0).first, one.first + 20);
  auto twice = size("x", 2.0);
  EXPECT_NEAR(twice.second, 2 * 26.375, 1);
  EXPECT_NEAR(twice.first, 2 * one.first, 3);
  // An endless text ends in an ellipsis within a screen's width.
  EXPECT_LT(size(std::string(20000, 'w'), 1.0).first, 1500);
}

}  // namespace
}  // namespace tarvo::platform::linux_backend
