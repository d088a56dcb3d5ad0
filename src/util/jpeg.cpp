/*
 * Compresses pixel rows to JPEG and expands JPEG bytes to RGBA pixels through TurboJPEG. The image
 * overload of encode_jpeg checks its buffer and forwards to the raw one; decode_jpeg takes the
 * size from the header before it makes room for the pixels. Library failures come back as errors
 * carrying the library's own text.
 */
#include "util/jpeg.h"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <memory>

namespace tarvo {
namespace {

// unique_ptr skips this for a null handle, so a failed init needs no cleanup.
struct HandleFree {
  void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleFree>;

std::string last_error(void* h) {
  const char* e = tjGetErrorStr2(h);
  return e != nullptr ? e : "unknown error";
}

int tj_format(PixelLayout l) {
  switch (l) {
    case PixelLayout::Rgba:
      return TJPF_RGBA;
    case PixelLayout::Bgrx:
      return TJPF_BGRX;
    case PixelLayout::Rgb:
      return TJPF_RGB;
  }
  return TJPF_RGBA;
}

size_t bytes_per_pixel(PixelLayout l) {
  return l == PixelLayout::Rgb ? 3 : 4;
}

}  // namespace

Result<std::string> encode_jpeg(const uint8_t* pixels, uint32_t width, uint32_t height,
                                size_t pitch, PixelLayout layout, int quality) {
  if (width == 0 || height == 0) return err("cannot encode an empty image");
  // JPEG stores each side in 16 bits.
  if (width > 65535 || height > 65535)
    return err(fmt::format("image {}x{} is too large for JPEG", width, height));
  // Pitch is the distance in bytes between row starts and may include padding: 100 Rgb pixels need
  // at least 300. The buffer's length is unknown here, so the caller must supply all the rows.
  if (pitch < size_t(width) * bytes_per_pixel(layout)) return err("image rows are too short");
  // One compressor per thread: a handle may not be shared, and making one per
  // call costs more than the encode of a small picture.
  thread_local Handle h{tjInitCompress()};
  if (!h) return err("cannot start the JPEG encoder");
  // Starting from null lets the library allocate the output, which must go back through tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(h.get(), pixels, int(width), int(pitch), int(height), tj_format(layout),
                       &out, &size, TJSAMP_420, quality, 0);
  if (rc != 0) {
    std::string e = last_error(h.get());
    if (out != nullptr) tjFree(out);
    return err(fmt::format("JPEG encoding failed: {}", e));
  }
  // Copied out first, because the library's buffer is released on the next line.
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return bytes;
}

Result<std::string> encode_jpeg(const platform::Image& img, int quality) {
  if (img.rgba.size() < size_t(img.width) * img.height * 4) return err("image data is incomplete");
  return encode_jpeg(img.rgba.data(), img.width, img.height, size_t(img.width) * 4,
                     PixelLayout::Rgba, quality);
}

Result<platform::Image> decode_jpeg(std::string_view bytes) {
  Handle h{tjInitDecompress()};
  if (!h) return err("cannot start the JPEG decoder");
  int w = 0, hgt = 0, sub = 0, cs = 0;
  auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(h.get(), src, bytes.size(), &w, &hgt, &sub, &cs) != 0)
    return err(fmt::format("not a JPEG: {}", last_error(h.get())));
  platform::Image img;
  img.width = uint32_t(w);
  img.height = uint32_t(hgt);
  // Widening w first keeps the whole product in size_t rather than int.
  img.rgba.resize(size_t(w) * hgt * 4);
  if (tjDecompress2(h.get(), src, bytes.size(), img.rgba.data(), w, w * 4, hgt, TJPF_RGBA, 0) != 0)
    return err(fmt::format("JPEG decoding failed: {}", last_error(h.get())));
  return img;
}

}  // namespace tarvo
