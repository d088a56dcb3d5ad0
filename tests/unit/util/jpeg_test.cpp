/*
 * Checks the JPEG encoder by decoding its output again, and checks that sizes which do not fit the
 * pixels are refused. The same colour goes in through three byte orders and must come out alike.
 */
#include "util/jpeg.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Jpeg, LayoutsEncodeTheSameColour) {
  // One blue 16x8 picture in each input layout.
  std::vector<uint8_t> rgba(16 * 8 * 4), bgrx(16 * 8 * 4), rgb(16 * 8 * 3);
  for (size_t i = 0; i < 16 * 8; ++i) {
    // The fourth byte is 0 on purpose: the decoded alpha must still be 255.
    rgba[i * 4 + 0] = 20, rgba[i * 4 + 1] = 40, rgba[i * 4 + 2] = 220, rgba[i * 4 + 3] = 0;
    bgrx[i * 4 + 0] = 220, bgrx[i * 4 + 1] = 40, bgrx[i * 4 + 2] = 20, bgrx[i * 4 + 3] = 0;
    rgb[i * 3 + 0] = 20, rgb[i * 3 + 1] = 40, rgb[i * 3 + 2] = 220;
  }
  struct Case {
    const uint8_t* px;
    // Bytes per row: 16 pixels take 64 at four bytes each and 48 at three.
    size_t pitch;
    PixelLayout layout;
  } cases[] = {{rgba.data(), 64, PixelLayout::Rgba},
               {bgrx.data(), 64, PixelLayout::Bgrx},
               {rgb.data(), 48, PixelLayout::Rgb}};
  for (const Case& c : cases) {
    auto bytes = encode_jpeg(c.px, 16, 8, c.pitch, c.layout, 90);
    ASSERT_TRUE(bytes) << bytes.error();
    auto img = decode_jpeg(*bytes);
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, 16u);
    ASSERT_EQ(img->height, 8u);
    // JPEG is lossy, so each channel may be off by up to 8.
    EXPECT_NEAR(img->rgba[0], 20, 8);
    EXPECT_NEAR(img->rgba[1], 40, 8);
    EXPECT_NEAR(img->rgba[2], 220, 8);
    EXPECT_EQ(img->rgba[3], 255);
  }
}

TEST(Jpeg, BadInputIsAnError) {
  std::vector<uint8_t> px(4 * 4 * 4);
  EXPECT_FALSE(encode_jpeg(px.data(), 0, 4, 16, PixelLayout::Rgba, 80));
  EXPECT_FALSE(encode_jpeg(px.data(), 4, 4, 8, PixelLayout::Rgba, 80));  // rows too short
  // 10 bytes where 4 x 4 pixels need 64.
  platform::Image short_img{4, 4, std::vector<uint8_t>(10)};
  EXPECT_FALSE(encode_jpeg(short_img, 80));
}

}  // namespace
}  // namespace tarvo
