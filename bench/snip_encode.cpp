// Saving a cut to the Coop at 1080p, 4K and 8K: the PNG encode as shipped
// beside the single-threaded encoder it replaced (libspng at level 1), a
// plain copy of the pixels into fresh memory as the floor, and the whole save
// (encode, thumbnail, files written and flushed). The pixels are a drawn
// desktop: a photo-like wallpaper under windows of text.
#include <fmt/format.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "coop/snip_files.h"
#include "trials.h"
#include "util/png.h"

namespace fs = std::filesystem;
using tarvo::platform::Image;

namespace {

// Odd, so that index kTrials / 2, here 2, is the true median of the sorted times.
constexpr int kTrials = 5;

std::vector<double> trials(const std::function<void()>& f) {
  return tarvo::bench::timed_trials(kTrials, f);
}

// Low-frequency colour with a little grain, like a photograph; then windows:
// a title bar and lines of dark "words" on white.
Image desktop(uint32_t w, uint32_t h) {
  // Four bytes a pixel, multiplied as size_t; the 8K picture takes 132,710,400 bytes.
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  // Seeded by the width alone, so every run draws the same picture at a given size and the figures
  // can be compared between runs.
  std::mt19937 rng(w);
  // Maps pixels to 1080p coordinates, so that the wallpaper has the same shapes at each size: at
  // 8K s is 0.25 and x = 7680 becomes 1920. The grain stays one pixel fine.
  const double s = 1920.0 / w;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* p = img.rgba.data() + size_t(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      double u = x * s, v = y * s;
      // One value from -3 to 3, shared by the three channels so that it shifts brightness only.
      // The cast comes before the subtraction because the generator's type is unsigned and would
      // wrap below zero.
      int grain = int(rng() % 7) - 3;
      p[0] = uint8_t(std::clamp(110 + 60 * std::sin(u / 170 + v / 310) + grain, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(90 + 50 * std::sin(v / 130 - u / 420) + grain, 0.0, 255.0));
      p[2] = uint8_t(std::clamp(140 + 70 * std::cos((u + v) / 260) + grain, 0.0, 255.0));
      p[3] = 255;
    }
  }
  // Paints a grey rectangle that leaves out x1 and y1. The right and bottom edges are clipped to
  // the picture, and alpha stays at 255 from the wallpaper.
  auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t v) {
    for (uint32_t y = y0; y < std::min(y1, h); ++y)
      for (uint32_t x = x0; x < std::min(x1, w); ++x) {
        uint8_t* p = img.rgba.data() + (size_t(y) * w + x) * 4;
        p[0] = p[1] = p[2] = v;
      }
  };
  // Text grows with the screen: line and glyph are 12 and 6 pixels at 1080p, 24 and 12 at 4K, 48
  // and 24 at 8K.
  const uint32_t line = std::max(12u, h / 90), glyph = std::max(6u, line / 2);
  // Two windows side by side: at 1080p they start at x = 64 and 960 and are 864 wide, so they do
  // not overlap.
  for (uint32_t wx : {w / 30, w / 2}) {
    uint32_t wy = h / 20, ww = w * 9 / 20, wh = h * 8 / 10;
    fill(wx, wy, wx + ww, wy + wh, 250);
    fill(wx, wy, wx + ww, wy + line * 2, 200);
    // The title bar takes two line heights, so text starts at the third, leaving one blank line.
    // The last line must end above the window's lower edge.
    for (uint32_t ly = wy + line * 3; ly + line < wy + wh; ly += line) {
      uint32_t x = wx + glyph;
      while (x + glyph < wx + ww - glyph) {
        // A word is 2 to 10 glyphs long, followed by a gap of one glyph; one that reaches the
        // right margin is cut there.
        uint32_t word = glyph * (2 + rng() % 9);
        for (uint32_t gx = x; gx < std::min(x + word, wx + ww - glyph); gx += glyph)
          fill(gx, ly + 2, gx + glyph - 2, ly + line - 3, uint8_t(20 + rng() % 60));
        x += word + glyph;
      }
    }
  }
  return img;
}

// The options and the header must be set before the encode call. Finalizing completes the PNG, so
// its buffer can be fetched afterwards; any non-zero result from the encode aborts the run.
size_t spng_level1(const Image& img) {
  spng_ctx* c = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(c, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = img.width;
  ihdr.height = img.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(c, &ihdr);
  if (spng_encode_image(c, img.rgba.data(), img.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    std::abort();
  size_t size = 0;
  int rc = 0;
  // libspng passes ownership of the buffer to the caller, so it is freed here, apart from the
  // context. Only the size is kept.
  void* buf = spng_get_png_buffer(c, &size, &rc);
  std::free(buf);
  spng_ctx_free(c);
  return size;
}

// Needs at least one time, in ascending order as trials returns them. The bracketed list is
// therefore sorted and does not show the order of the runs.
std::string show(const std::vector<double>& ms) {
  std::string all;
  for (double v : ms) all += fmt::format(" {:.0f}", v);
  return fmt::format("{:8.1f} {:8.1f}   [{} ]", ms[ms.size() / 2], ms.back(), all);
}

}  // namespace

int main() {
  std::random_device rd;
  fs::path scratch = fs::temp_directory_path() / fmt::format("tarvo-encode-bench-{}", rd());
  // Also makes the "active" folder that the saves below name.
  fs::create_directories(scratch / "active");
  std::printf("%d trials each: median, worst, then every trial (ms)\n", kTrials);
  struct Screen {
    const char* name;
    uint32_t w, h;
  };
  for (Screen sc :
       {Screen{"1080p", 1920, 1080}, Screen{"4K", 3840, 2160}, Screen{"8K", 7680, 4320}}) {
    Image img = desktop(sc.w, sc.h);
    size_t now_size = 0, old_size = 0;
    auto copy = trials([&] {
      // The vector zeroes its memory before the memcpy, so the floor's time covers both passes.
      std::vector<uint8_t> fresh(img.rgba.size());
      std::memcpy(fresh.data(), img.rgba.data(), fresh.size());
      // Reading a byte back gives the copy a visible use, so that it is not optimized away as dead
      // work.
      if (fresh[7] != img.rgba[7]) std::abort();
    });
    auto old_encode = trials([&] { old_size = spng_level1(img); });
    auto encode = trials([&] {
      auto png = tarvo::png::encode_rgba(img);
      if (!png) std::abort();
      now_size = png->size();
    });
    int n = 0;
    auto save = trials([&] {
      // The counter gives each of the five saves its own id, s0 to s4.
      auto paths = tarvo::coop::save_snip_image(scratch, "active", fmt::format("s{}", n++), img);
      if (!paths) std::abort();
    });
    std::printf("\n%s (%.0f MB of pixels)\n", sc.name, double(img.rgba.size()) / 1e6);
    std::printf("  %-34s %s\n", "floor: copy into fresh memory", show(copy).c_str());
    std::printf("  %-34s %s  %.2f MB\n", "PNG encode (one thread, spng L1)",
                show(old_encode).c_str(), double(old_size) / 1e6);
    std::printf("  %-34s %s  %.2f MB\n", "PNG encode (bands on threads)", show(encode).c_str(),
                double(now_size) / 1e6);
    std::printf("  %-34s %s\n", "whole save: PNG, thumbnail, files", show(save).c_str());
    // Both ratios compare medians: 40 ms for the old encoder against 10 ms now prints 4.0x.
    std::printf("  encode: %.1fx faster than before, %.1fx the floor\n",
                old_encode[kTrials / 2] / encode[kTrials / 2],
                encode[kTrials / 2] / copy[kTrials / 2]);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
