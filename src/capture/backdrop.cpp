#include "capture/backdrop.h"

#include <algorithm>
#include <cmath>

#include "util/jpeg.h"

// Hot loops: let GCC vectorise them at any build level. Pushed and popped so
// that nothing after them in a batched build is compiled this way.
#pragma GCC push_options
#pragma GCC optimize("O3")

namespace tarvo::capture {
namespace {

constexpr int kBits = 14;
constexpr int32_t kOne = 1 << kBits;

// For each target sample: the first source sample and its fixed-point weights.
// The triangle is widened by the scale when shrinking, so every source pixel
// contributes; weights cut off at the edges are renormalised.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<int32_t> weights;  // max_count per target sample
  uint32_t max_count = 0;
};

Taps make_taps(uint32_t src, uint32_t dst) {
  Taps t;
  double scale = double(src) / double(dst);
  double support = std::max(scale, 1.0);
  t.max_count = uint32_t(std::ceil(support * 2)) + 2;
  t.first.resize(dst);
  t.count.resize(dst);
  t.weights.assign(size_t(dst) * t.max_count, 0);
  std::vector<double> w(t.max_count);
  for (uint32_t i = 0; i < dst; ++i) {
    double centre = (i + 0.5) * scale;
    int64_t lo = std::max<int64_t>(int64_t(std::floor(centre - support)), 0);
    int64_t hi = std::min<int64_t>(int64_t(std::ceil(centre + support)), int64_t(src));
    uint32_t n = 0;
    double sum = 0;
    for (int64_t j = lo; j < hi && n < t.max_count; ++j) {
      double d = std::abs((double(j) + 0.5 - centre) / support);
      w[n] = d < 1.0 ? 1.0 - d : 0.0;
      sum += w[n];
      ++n;
    }
    if (sum <= 0) {  // cannot happen with a positive support; keep the nearest pixel
      w[0] = 1.0;
      sum = 1.0;
      n = std::max<uint32_t>(n, 1);
    }
    int32_t* out = &t.weights[size_t(i) * t.max_count];
    int32_t total = 0, biggest = 0;
    for (uint32_t k = 0; k < n; ++k) {
      out[k] = int32_t(std::lround(w[k] / sum * kOne));
      total += out[k];
      if (out[k] > out[biggest]) biggest = int32_t(k);
    }
    out[biggest] += kOne - total;  // the weights add up to exactly one
    t.first[i] = uint32_t(lo);
    t.count[i] = n;
  }
  return t;
}

// The weights are positive and add up to one, so the sum stays within 0..255.
inline uint8_t round_fixed(int32_t acc) {
  return uint8_t((acc + (kOne / 2)) >> kBits);
}

// An exact halving away from the edges weighs four samples 1, 3, 3, 1 (/8):
// the same sums as the general loop, in 16-bit lanes.
bool is_halving(const Taps& t, uint32_t i) {
  if (t.count[i] != 4) return false;
  const int32_t* w = &t.weights[size_t(i) * t.max_count];
  return w[0] == kOne / 8 && w[1] == 3 * kOne / 8 && w[2] == 3 * kOne / 8 && w[3] == kOne / 8;
}

}  // namespace

std::vector<uint8_t> resize_triangle_rgb(const platform::Image& src, uint32_t width,
                                         uint32_t height) {
  std::vector<uint8_t> out(size_t(width) * height * 3);
  if (src.empty() || width == 0 || height == 0) return out;
  const uint32_t sw = src.width, sh = src.height;
  Taps vt = make_taps(sh, height);
  Taps ht = make_taps(sw, width);

  // Rows first, over whole source rows (contiguous, so it vectorises), then
  // columns. Alpha rides along in the middle row: four lanes vectorise.
  const size_t n = size_t(sw) * 4;
  std::vector<int32_t> acc(n);
  std::vector<uint8_t> mid(n);
  for (uint32_t y = 0; y < height; ++y) {
    const int32_t* w = &vt.weights[size_t(y) * vt.max_count];
    const uint8_t* r0 = &src.rgba[size_t(vt.first[y]) * n];
    if (is_halving(vt, y)) {
      const uint8_t *r1 = r0 + n, *r2 = r1 + n, *r3 = r2 + n;
      uint8_t* m = mid.data();
      for (size_t x = 0; x < n; ++x)
        m[x] = uint8_t((uint16_t(r0[x] + r3[x]) + uint16_t(3 * (r1[x] + r2[x])) + 4) >> 3);
    } else {
      int32_t* a = acc.data();
      for (size_t x = 0; x < n; ++x) a[x] = int32_t(r0[x]) * w[0];
      for (uint32_t k = 1; k < vt.count[y]; ++k) {
        const uint8_t* row = r0 + k * n;
        const int32_t wk = w[k];
        for (size_t x = 0; x < n; ++x) a[x] += int32_t(row[x]) * wk;
      }
      for (size_t x = 0; x < n; ++x) mid[x] = round_fixed(a[x]);
    }
    uint8_t* dst = &out[size_t(y) * width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &mid[size_t(ht.first[x]) * 4];
      if (is_halving(ht, x)) {
        for (int c = 0; c < 3; ++c)
          dst[x * 3 + c] = uint8_t((p[c] + p[12 + c] + 3 * (p[4 + c] + p[8 + c]) + 4) >> 3);
        continue;
      }
      const int32_t* hw = &ht.weights[size_t(x) * ht.max_count];
      int32_t px[3] = {0, 0, 0};
      for (uint32_t k = 0; k < ht.count[x]; ++k)
        for (int c = 0; c < 3; ++c) px[c] += int32_t(p[k * 4 + c]) * hw[k];
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = round_fixed(px[c]);
    }
  }
  return out;
}

Result<std::string> encode_freeze_frame(const platform::Image& img) {
  if (img.empty()) return err("the frozen frame is empty");
  uint32_t w = std::max<uint32_t>(img.width / 2, 1);
  uint32_t h = std::max<uint32_t>(img.height / 2, 1);
  std::vector<uint8_t> rgb = resize_triangle_rgb(img, w, h);
  return encode_jpeg(rgb.data(), w, h, size_t(w) * 3, PixelLayout::Rgb, 80);
}

}  // namespace tarvo::capture

#pragma GCC pop_options
