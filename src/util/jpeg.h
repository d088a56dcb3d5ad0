#pragma once
// JPEG encoding and decoding with libturbojpeg.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo {

enum class PixelLayout {
  Rgba,  // r, g, b, a (alpha ignored)
  Bgrx,  // the X server's 32-bit layout
  Rgb,
};

// Baseline JPEG with 4:2:0 chroma. pitch is the byte length of one row.
Result<std::string> encode_jpeg(const uint8_t* pixels, uint32_t width, uint32_t height,
                                size_t pitch, PixelLayout layout, int quality);
Result<std::string> encode_jpeg(const platform::Image& img, int quality);

// RGBA with alpha 255.
Result<platform::Image> decode_jpeg(std::string_view bytes);

}  // namespace tarvo
