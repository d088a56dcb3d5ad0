#pragma once
// PNG for the clipboard: encoded fast, because a target waits on it right
// after the paste keys, and decoded with size limits, because what other
// programs put on the clipboard is outside input.
#include <optional>
#include <string>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform::linux_backend {

// RGBA, no row filter, zlib level 1; bands of rows are deflated on several
// threads and joined into one stream. An empty image is refused.
Result<std::string> encode_clipboard_png(const Image& img);

// Any PNG to RGBA. Refuses images larger than 16384 × 16384.
Result<Image> decode_clipboard_png(const std::string& png);

}  // namespace tarvo::platform::linux_backend
