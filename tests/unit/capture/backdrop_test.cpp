/*
 * Checks the fast triangle resize and the half-size JPEG made from a frozen screen. Images are
 * generated from a function of the pixel position, resized or encoded, and compared with
 * hand-worked values, a slow reference filter, or the decoded JPEG. The resize takes four bytes a
 * pixel and returns three, so the index arithmetic differs between input and output.
 */
#include "capture/backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "util/jpeg.h"

namespace tarvo::capture {
namespace {

// Calls colour once for each pixel, row by row from the top left. That order matters for a
// generator with state, such as the noise below.
platform::Image make(uint32_t w, uint32_t h, auto colour) {
  platform::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      platform::Rgba c = colour(x, y);
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  return img;
}

TEST(TriangleResize, HalvingWeighsNeighboursOneThreeThreeOne) {
  // A vertical edge between columns 3 and 4 of an 8-wide image: the output
  // column 1 sees sources 1..4 with weights 1,3,3,1 (/8), so 1/8 of the edge.
  auto img = make(8, 2, [](uint32_t x, uint32_t) {
    uint8_t v = x >= 4 ? 255 : 0;
    return platform::Rgba{v, v, v, 255};
  });
  // Both rows are alike, so merging them into one changes nothing and only the horizontal weights
  // show.
  auto out = resize_triangle_rgb(img, 4, 1);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out[0 * 3], 0);
  EXPECT_EQ(out[1 * 3], 32);   // 255 / 8, rounded
  EXPECT_EQ(out[2 * 3], 223);  // 255 * 7 / 8, rounded
  EXPECT_EQ(out[3 * 3], 255);
}

// A plain double-precision triangle filter to hold the fast loops against.
double reference(const platform::Image& img, uint32_t tw, uint32_t th, uint32_t ox, uint32_t oy,
                 int c) {
  // Lists the source pixels under one output pixel with their weights. The filter widens with the
  // reduction but never gets narrower than one pixel. From 12 to 5 the scale is 2.4, so output 0
  // is centred on 1.2 and reaches sources 0 to 3.
  auto taps = [](uint32_t src, uint32_t dst, uint32_t i) {
    double scale = double(src) / dst, support = std::max(scale, 1.0), centre = (i + 0.5) * scale;
    std::vector<std::pair<uint32_t, double>> t;
    double sum = 0;
    for (int64_t j = 0; j < int64_t(src); ++j) {
      double d = std::abs((j + 0.5 - centre) / support);
      if (d < 1) t.push_back({uint32_t(j), 1 - d}), sum += 1 - d;
    }
    // Near an edge part of the filter falls outside the image. Dividing by the sum makes the
    // weights add up to 1 again, so borders do not darken.
    for (auto& p : t) p.second /= sum;
    return t;
  };
  double v = 0;
  for (auto [y, wy] : taps(img.height, th, oy))
    for (auto [x, wx] : taps(img.width, tw, ox))
      v += wy * wx * img.rgba[(size_t(y) * img.width + x) * 4 + c];
  return v;
}

TEST(TriangleResize, MatchesAPlainTriangleFilter) {
  // The fixed seed and unsigned wraparound give the same noise on every run.
  uint32_t seed = 12345;
  auto noise = [&seed](uint32_t, uint32_t) {
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245 + 12345) >> 16); };
    return platform::Rgba{next(), next(), next(), 255};
  };
  // Covers an exact half, uneven ratios, a different ratio on each axis, and an unchanged size,
  // where each output pixel has a single source.
  struct Case {
    uint32_t w, h, tw, th;
  } cases[] = {{16, 10, 8, 5}, {17, 9, 8, 4}, {12, 12, 5, 7}, {6, 4, 6, 4}};
  for (const Case& k : cases) {
    auto img = make(k.w, k.h, noise);
    auto out = resize_triangle_rgb(img, k.tw, k.th);
    for (uint32_t y = 0; y < k.th; ++y)
      for (uint32_t x = 0; x < k.tw; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(out[(size_t(y) * k.tw + x) * 3 + c], reference(img, k.tw, k.th, x, y, c),
                      1.01)
              << k.w << "x" << k.h << " -> " << k.tw << "x" << k.th << " at " << x << "," << y;
  }
}

TEST(TriangleResize, FlatColourStaysAndAlphaIsDropped) {
  // Alpha is 0, yet the colour must come through in full: it is not multiplied by alpha.
  auto img = make(7, 5, [](uint32_t, uint32_t) { return platform::Rgba{10, 200, 90, 0}; });
  auto out = resize_triangle_rgb(img, 3, 2);
  ASSERT_EQ(out.size(), 18u);
  for (size_t i = 0; i < out.size(); i += 3) {
    EXPECT_EQ(out[i], 10);
    EXPECT_EQ(out[i + 1], 200);
    EXPECT_EQ(out[i + 2], 90);
  }
}

// Halves are rounded down, so 101 by 51 gives 50 by 25, and a side of 1 stays 1 instead of
// becoming 0.
TEST(FreezeFrameEncode, HalfSizeAtLeastOnePixel) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  } cases[] = {{1920, 1080, 960, 540}, {1, 9, 1, 4}, {3, 1, 1, 1}, {101, 51, 50, 25}};
  for (const Case& c : cases) {
    auto img = make(c.w, c.h, [](uint32_t x, uint32_t y) {
      return platform::Rgba{uint8_t(x), uint8_t(y), 128, 255};
    });
    auto jpeg = encode_freeze_frame(img);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto back = decode_jpeg(*jpeg);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(back->height, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(FreezeFrameEncode, ColoursSurviveTheRoundTrip) {
  auto img = make(64, 32, [](uint32_t x, uint32_t) {
    return x < 32 ? platform::Rgba{220, 40, 40, 255} : platform::Rgba{30, 60, 200, 255};
  });
  auto jpeg = encode_freeze_frame(img);
  ASSERT_TRUE(jpeg);
  auto back = decode_jpeg(*jpeg);
  ASSERT_TRUE(back);
  // JPEG is lossy, so each channel may be off by up to 11.
  auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12;
  };
  // The decoded image is 32 by 16 with its colour edge at column 16. Both samples lie in row 8, at
  // columns 4 and 28, well away from the blur at the edge.
  EXPECT_TRUE(near(&back->rgba[(8 * 32 + 4) * 4], 220, 40, 40));
  EXPECT_TRUE(near(&back->rgba[(8 * 32 + 28) * 4], 30, 60, 200));
}

TEST(FreezeFrameEncode, EmptyImageIsAnError) {
  EXPECT_FALSE(encode_freeze_frame(platform::Image{}));
  EXPECT_FALSE(decode_jpeg("not a jpeg"));
}

}  // namespace
}  // namespace tarvo::capture
