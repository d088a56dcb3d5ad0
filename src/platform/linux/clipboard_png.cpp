/*
 * Turns RGBA pixels into a PNG and back. Encoding checks the image, lays out its rows in one
 * scratch buffer, compresses them into the other and lets png::wrap_rgba build the file around the
 * stream. Decoding gives the whole file to libspng, with the limits set first. A PngScratch
 * carries its buffers and compressor from one encoding to the next, so it must not serve two
 * threads at once.
 */
#include "platform/linux/clipboard_png.h"

#include <libdeflate.h>
#include <spng.h>

#include <cstring>
#include <new>
#include <vector>

#include "util/pixel_memory.h"
#include "util/png.h"

namespace tarvo::platform::linux_backend {
namespace {

constexpr uint32_t kMaxSide = 16384;

// A buffer that grows and is never cleared: every byte is written before use.
struct Buffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  void shrink(size_t keep) {
    if (capacity <= keep) return;
    data.reset();
    capacity = 0;
  }
  // Returns null when memory runs out; capacity is then 0, so the next call tries again. Growing
  // drops the old contents.
  uint8_t* at_least(size_t n) {
    if (n > capacity) {
      data.reset(new (std::nothrow) uint8_t[n]);
      capacity = data ? n : 0;
      util::prefer_huge_pages(data.get(), capacity);
    }
    return data.get();
  }
};

}  // namespace

struct PngScratch::Impl {
  Buffer filtered;
  Buffer compressed;
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  ~Impl() {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
  }
};

PngScratch::PngScratch() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr must be able to delete it.
PngScratch::~PngScratch() = default;

void PngScratch::shrink() {
  // A filtered 1080p frame takes (7680 + 1) × 1080 = 8,295,480 bytes; the extra 1 MiB leaves room
  // for the compressed bound, which lies a little above its input.
  constexpr size_t kKeep = size_t(1920 * 4 + 1) * 1080 + (1 << 20);
  impl_->filtered.shrink(kKeep);
  impl_->compressed.shrink(kKeep);
}

Result<std::string> encode_clipboard_png(const Image& img) {
  PngScratch scratch;
  return encode_clipboard_png(img, scratch);
}

Result<std::string> encode_clipboard_png(const Image& img, PngScratch& scratch) {
  if (img.empty()) return err("an empty image cannot go on the clipboard");
  if (img.width > kMaxSide * 4 || img.height > kMaxSide * 4 ||
      img.rgba.size() != size_t(img.width) * img.height * 4)
    return err("the image's pixels do not match its size");

  PngScratch::Impl& m = scratch.impl();
  if (m.compressor == nullptr) return err("out of memory compressing the image for the clipboard");
  // Each row behind its filter byte (0: none).
  const size_t row = size_t(img.width) * 4;
  // A 2 × 2 image has rows of 8 bytes, 9 with the filter byte, so 18 in all, and row 1 starts at
  // offset 9.
  const size_t filtered_len = (row + 1) * img.height;
  uint8_t* filtered = m.filtered.at_least(filtered_len);
  if (filtered == nullptr) return err("out of memory compressing the image for the clipboard");
  for (uint32_t y = 0; y < img.height; ++y) {
    uint8_t* dst = filtered + y * (row + 1);
    dst[0] = 0;
    std::memcpy(dst + 1, img.rgba.data() + y * row, row);
  }
  size_t bound = libdeflate_zlib_compress_bound(m.compressor, filtered_len);
  uint8_t* zdata = m.compressed.at_least(bound);
  if (zdata == nullptr) return err("out of memory compressing the image for the clipboard");
  size_t zlen = libdeflate_zlib_compress(m.compressor, filtered, filtered_len, zdata, bound);
  if (zlen == 0) return err("could not compress the image for the clipboard");

  return png::wrap_rgba(img.width, img.height,
                        std::string_view(reinterpret_cast<const char*>(zdata), zlen));
}

Result<Image> decode_clipboard_png(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return err("out of memory reading the clipboard image");
  struct Free {
    spng_ctx* c;
    ~Free() { spng_ctx_free(c); }
  } guard{ctx};
  // Set before the header is read, so an oversized image fails before the resize below, which at
  // the limit takes 16384 × 16384 × 4 bytes, or 1 GiB.
  spng_set_image_limits(ctx, kMaxSide, kMaxSide);
  spng_set_chunk_limits(ctx, 64u << 20, 64u << 20);
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (int e = spng_set_png_buffer(ctx, png.data(), png.size()))
    return err(std::string("unreadable clipboard image: ") + spng_strerror(e));
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx, &ihdr))
    return err(std::string("unreadable clipboard image: ") + spng_strerror(e));
  size_t len = 0;
  if (int e = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &len))
    return err(std::string("unreadable clipboard image: ") + spng_strerror(e));
  Image out;
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.rgba.resize(len);
  // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha channel; without it such pixels would come
  // out opaque.
  if (int e = spng_decode_image(ctx, out.rgba.data(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return err(std::string("unreadable clipboard image: ") + spng_strerror(e));
  return out;
}

}  // namespace tarvo::platform::linux_backend
