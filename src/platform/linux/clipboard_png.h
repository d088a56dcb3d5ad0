#pragma once
// PNG for the clipboard: encoded fast, because a target waits on it right
// after the paste keys, and decoded with size limits, because what other
// programs put on the clipboard is outside input.
#include <memory>
#include <optional>
#include <string>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform::linux_backend {

// Working memory kept from one encoding to the next: fresh multi-megabyte
// buffers cost more in page faults than the compression itself.
class PngScratch {
 public:
  PngScratch();
  ~PngScratch();
  PngScratch(const PngScratch&) = delete;
  PngScratch& operator=(const PngScratch&) = delete;
  struct Impl;
  Impl& impl() { return *impl_; }
  // Lets go of working memory larger than a 1080p frame needs: one 8K cut
  // would otherwise keep twice its size held for good.
  void shrink();

 private:
  std::unique_ptr<Impl> impl_;
};

// RGBA, no row filter, at libdeflate's fastest level, which is both quicker
// and smaller than zlib's here. An empty image is refused.
Result<std::string> encode_clipboard_png(const Image& img, PngScratch& scratch);
Result<std::string> encode_clipboard_png(const Image& img);

// Any PNG to RGBA. Refuses images larger than 16384 × 16384.
Result<Image> decode_clipboard_png(const std::string& png);

}  // namespace tarvo::platform::linux_backend
