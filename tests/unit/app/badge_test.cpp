#include "app/badge.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <memory>

namespace tarvo::app {
namespace {

using platform::Image;
using platform::Rgba;

std::string encode_png(const Image& img) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = img.width;
  ihdr.height = img.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  EXPECT_EQ(spng_encode_image(ctx.get(), img.rgba.data(), img.rgba.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE),
            0);
  size_t len = 0;
  int e = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &e);
  std::string out(static_cast<char*>(buf), len);
  free(buf);
  return out;
}

// A patterned base, so that every kept pixel is told apart from its
// neighbours, with a transparent 24-pixel square in each corner.
Image make_base(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.rgba.data() + (size_t(y) * w + x) * 4;
      bool corner = (x < 24 || x >= w - 24) && (y < 24 || y >= h - 24);
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x ^ y);
      p[3] = corner ? 0 : 255;
    }
  return img;
}

Rgba at(const Image& img, uint32_t x, uint32_t y) {
  const uint8_t* p = img.rgba.data() + (size_t(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

uint64_t digest(const Image& img) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : img.rgba) h = (h ^ b) * 1099511628211ull;
  return h;
}

class BadgeTest : public ::testing::Test {
 protected:
  Image base = make_base(512, 512);
  std::string png = encode_png(base);
};

TEST_F(BadgeTest, ZeroIsThePlainBase) {
  Image out = compose_taskbar_icon(png, 0);
  EXPECT_EQ(out.width, 512u);
  EXPECT_EQ(out.height, 512u);
  EXPECT_EQ(out.rgba, base.rgba);
}

TEST_F(BadgeTest, OneDigitCellsSitOnTheStatedPixelSpans) {
  Image out = compose_taskbar_icon(png, 7);
  // Column and row spans of a single digit on a 512 base, ends excluded.
  const uint32_t cols[4] = {82, 102, 123, 143};
  const uint32_t rows[6] = {348, 369, 389, 410, 430, 450};
  const uint8_t seven[5] = {7, 1, 2, 2, 2};
  for (int k = 0; k < 5; ++k)
    for (int c = 0; c < 3; ++c)
      for (uint32_t y = rows[k]; y < rows[k + 1]; ++y)
        for (uint32_t x = cols[c]; x < cols[c + 1]; ++x) {
          bool set = seven[k] & (4 >> c);
          ASSERT_EQ(at(out, x, y), set ? kBadgePaper : kBadgeRed) << x << "," << y;
        }
  // Just outside the text: the disc.
  EXPECT_EQ(at(out, 81, 348), kBadgeRed);
  EXPECT_EQ(at(out, 143, 348), kBadgeRed);
  EXPECT_EQ(at(out, 100, 347), kBadgeRed);
  EXPECT_EQ(at(out, 100, 450), kBadgeRed);
}

TEST_F(BadgeTest, TwoDigitsSpanTheStatedColumns) {
  Image out = compose_taskbar_icon(png, 42);
  // "4" starts with a set left cell, "2" with a full top row.
  EXPECT_EQ(at(out, 40, 348), kBadgeRed);
  EXPECT_EQ(at(out, 41, 348), kBadgePaper);
  EXPECT_EQ(at(out, 101, 348), kBadgePaper);
  EXPECT_EQ(at(out, 102, 348), kBadgeRed);
  EXPECT_EQ(at(out, 122, 348), kBadgeRed);
  EXPECT_EQ(at(out, 123, 348), kBadgePaper);
  EXPECT_EQ(at(out, 183, 348), kBadgePaper);
  EXPECT_EQ(at(out, 184, 348), kBadgeRed);
  // The 4's middle cell of its top row is empty.
  EXPECT_EQ(at(out, 71, 350), kBadgeRed);
}

TEST_F(BadgeTest, RingEdgesAndTheBoxKeepTheBaseOutside) {
  Image out = compose_taskbar_icon(png, 1);
  // The box ends at column 235 and starts at row 276; both edge pixels lie
  // just inside the outer ring radius.
  EXPECT_EQ(at(out, 235, 399), kBadgePaper);
  EXPECT_EQ(at(out, 236, 399), at(base, 236, 399));
  EXPECT_EQ(at(out, 112, 276), kBadgePaper);
  EXPECT_EQ(at(out, 112, 275), at(base, 112, 275));
  // The ring runs off the left and bottom edges.
  EXPECT_EQ(at(out, 0, 399), kBadgePaper);
  EXPECT_EQ(at(out, 112, 511), kBadgePaper);
  // The transparent corner beyond the ring stays as it was.
  EXPECT_EQ(at(out, 0, 511), (Rgba{0, 255, 255, 0}));
  // Outside the box nothing changes.
  size_t changed = 0;
  for (uint32_t y = 0; y < 512; ++y)
    for (uint32_t x = 0; x < 512; ++x)
      if (!(at(out, x, y) == at(base, x, y))) {
        ++changed;
        ASSERT_TRUE(x <= 235 && y >= 276) << x << "," << y;
      }
  EXPECT_GT(changed, 40000u);
}

TEST_F(BadgeTest, AboveNinetyNineShowsNinetyNine) {
  Image nn = compose_taskbar_icon(png, 99);
  EXPECT_EQ(compose_taskbar_icon(png, 100).rgba, nn.rgba);
  EXPECT_EQ(compose_taskbar_icon(png, 5000).rgba, nn.rgba);
  EXPECT_EQ(compose_taskbar_icon(png, UINT64_MAX).rgba, nn.rgba);
  EXPECT_NE(compose_taskbar_icon(png, 98).rgba, nn.rgba);
}

// Whole-image digests on the patterned base, checked by eye once.
TEST_F(BadgeTest, GoldenImages) {
  struct Case {
    uint64_t count;
    uint64_t digest;
  } cases[] = {
      {0, 5410364296616110211ull},    {7, 15285164786795937077ull},
      {42, 5080580737649203393ull},   {99, 10780155718135000637ull},
      {100, 10780155718135000637ull}, {5000, 10780155718135000637ull},
  };
  for (const auto& c : cases)
    EXPECT_EQ(digest(compose_taskbar_icon(png, c.count)), c.digest) << c.count;
}

TEST(BadgeSizes, OtherSizesAreBadgedProportionallyAndClipped) {
  // 25 wide: the centre falls on a pixel centre and the ring radius is 6.
  Image small = make_base(25, 25);
  Image out = compose_taskbar_icon(encode_png(small), 3);
  EXPECT_EQ(out.width, 25u);
  EXPECT_EQ(at(out, 11, 19), kBadgePaper);  // exactly on the outer edge
  EXPECT_EQ(at(out, 12, 19), at(small, 12, 19));
  for (uint32_t w : {1u, 2u, 3u}) {
    Image tiny = make_base(w, w);
    Image o = compose_taskbar_icon(encode_png(tiny), 88);
    EXPECT_EQ(o.rgba.size(), size_t(w) * w * 4);
  }
}

TEST(BadgeBase, AnUndecodableBaseIsFatal) {
  EXPECT_EXIT(compose_taskbar_icon("not a png", 1), ::testing::ExitedWithCode(101),
              "taskbar base icon must decode");
}

}  // namespace
}  // namespace tarvo::app
