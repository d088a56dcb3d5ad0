#include "app/tray.h"

#include <spng.h>

#include <memory>

namespace tarvo::app {

Result<platform::Image> decode_tray_icon(const std::string& png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return err("out of memory");
  int e = spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (e == 0) e = spng_get_ihdr(ctx.get(), &ihdr);
  size_t size = 0;
  if (e == 0) e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  platform::Image img;
  if (e == 0) {
    img.width = ihdr.width;
    img.height = ihdr.height;
    img.rgba.resize(size);
    e = spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (e != 0) return err(spng_strerror(e));
  return img;
}

// No tray icon or hub badge is built yet: nothing to refresh.
void refresh_tray(App&, uint64_t) {}

}  // namespace tarvo::app
