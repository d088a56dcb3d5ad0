#include "util/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

using tarvo::platform::Image;

namespace {

uint32_t be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The IDAT chunks joined: the zlib stream a reader inflates.
std::string zlib_stream(const std::string& png) {
  std::string z;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t len = be32(png, at);
    if (png.compare(at + 4, 4, "IDAT") == 0) z.append(png, at + 8, len);
    at += 12 + len;
  }
  return z;
}

// Noise rows (no filter helps), a horizontal ramp (Sub wins), rows repeated
// from the one above (Up wins), so every filter the encoder picks is read back.
Image pattern(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  std::mt19937 rng(w * 7919u + h);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = img.rgba.data() + size_t(y) * w * 4;
    for (uint32_t x = 0; x < w * 4; ++x) {
      switch (y % 3) {
        case 0:
          row[x] = uint8_t(rng());
          break;
        case 1:
          row[x] = uint8_t(x * 3 + y);
          break;
        default:
          row[x] = img.rgba[(size_t(y) - 1) * w * 4 + x];  // the row above
          break;
      }
    }
  }
  return img;
}

struct Case {
  const char* name;
  uint32_t w, h;
};

class PngRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(PngRoundTrip, ReadsBackTheSamePixelsWithAValidStream) {
  Image img = pattern(GetParam().w, GetParam().h);
  for (int level : {0, 1, 6}) {
    auto png = tarvo::png::encode_rgba(img, level);
    ASSERT_TRUE(png) << png.error();
    auto back = tarvo::png::decode_rgba(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, img.width);
    EXPECT_EQ(back->height, img.height);
    EXPECT_TRUE(back->rgba == img.rgba) << "level " << level;

    // zlib checks the joined stream's Adler-32 and that it ends exactly once.
    std::string z = zlib_stream(*png);
    const size_t raw = (size_t(img.width) * 4 + 1) * img.height;
    std::string filtered(raw + 1, '\0');
    uLongf got = filtered.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(filtered.data()), &got,
                         reinterpret_cast<const Bytef*>(z.data()), z.size()),
              Z_OK)
        << "level " << level;
    EXPECT_EQ(got, raw);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         testing::Values(Case{"OnePixel", 1, 1}, Case{"OneRow", 5, 1},
                                         Case{"OneColumn", 1, 9}, Case{"Odd", 97, 61},
                                         // Large enough to be cut into bands on several threads,
                                         // with a height the band count does not divide.
                                         Case{"Banded", 1531, 2053}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngEncode, RefusesWhatIsNoImage) {
  EXPECT_FALSE(tarvo::png::encode_rgba(Image{}));
  EXPECT_FALSE(tarvo::png::encode_rgba(Image{4, 4, std::vector<uint8_t>(10)}));
}

}  // namespace
