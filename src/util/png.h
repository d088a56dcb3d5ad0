#pragma once
// PNG files of 8-bit RGBA images.
#include <string>
#include <string_view>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::png {

// Encodes as an 8-bit RGBA PNG. Level is zlib's (0 to 9); 1 keeps large
// captures fast. The error is the encoder's own message.
Result<std::string> encode_rgba(const platform::Image& image, int level = 1);

// A whole PNG file around a zlib stream of 8-bit RGBA rows, each behind its
// filter byte: signature, header, the stream in IDAT chunks, end.
std::string wrap_rgba(uint32_t width, uint32_t height, std::string_view zlib);

// Decodes any PNG into 8-bit RGBA.
Result<platform::Image> decode_rgba(std::string_view bytes);

}  // namespace tarvo::png
