#include "util/png.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace tarvo::png {
namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

Error spng_error(int code) {
  return err(spng_strerror(code));
}

}  // namespace

Result<std::string> encode_rgba(const platform::Image& image, int level) {
  if (image.rgba.size() != size_t(image.width) * image.height * 4)
    return err("the image's pixels do not match its size");
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return err("out of memory for the PNG encoder");
  int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
  if (rc != 0) return spng_error(rc);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return spng_error(rc);
  rc = spng_encode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG,
                         SPNG_ENCODE_FINALIZE);
  if (rc != 0) return spng_error(rc);
  size_t size = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &size, &rc);
  if (buf == nullptr) return spng_error(rc);
  std::string out(static_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

Result<platform::Image> decode_rgba(std::string_view bytes) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return err("out of memory for the PNG decoder");
  int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  size_t size = 0;
  if (rc == 0) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc != 0) return spng_error(rc);
  platform::Image img;
  img.width = ihdr.width;
  img.height = ihdr.height;
  img.rgba.resize(size);
  rc = spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (rc != 0) return spng_error(rc);
  return img;
}

}  // namespace tarvo::png
