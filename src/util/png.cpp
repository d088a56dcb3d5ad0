#include "util/png.h"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tarvo::png {
namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

Error spng_error(int code) {
  return err(spng_strerror(code));
}

// Below this many pixel bytes a band is not worth a thread of its own.
constexpr size_t kBandMin = 4u << 20;
constexpr unsigned kMaxBands = 8;
// Rows are filtered into a small buffer and deflated from there, so no
// filtered copy of the whole image is ever made (its page faults alone cost
// as much as the compression).
constexpr size_t kChunkBytes = 256u << 10;
constexpr size_t kIdatMax = 1u << 20;

// Per row the cheapest of None, Sub and Up by the sum of the filtered bytes
// read as signed values, the usual estimate of what deflate makes of them.
// Paeth and Average would buy a few percent more for twice the time.
void filter_row(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  uint64_t none = 0, sub = 0, up = 0;
  auto mag = [](uint8_t v) -> uint32_t { return v < 128 ? v : 256 - v; };
  for (size_t i = 0; i < n; ++i) none += mag(cur[i]);
  for (size_t i = 0; i < 4; ++i) sub += mag(cur[i]);
  for (size_t i = 4; i < n; ++i) sub += mag(uint8_t(cur[i] - cur[i - 4]));
  if (prev != nullptr)
    for (size_t i = 0; i < n; ++i) up += mag(uint8_t(cur[i] - prev[i]));
  uint8_t* o = out + 1;
  if (prev != nullptr && up <= none && up <= sub) {
    out[0] = 2;
    for (size_t i = 0; i < n; ++i) o[i] = uint8_t(cur[i] - prev[i]);
  } else if (sub < none) {
    out[0] = 1;
    std::memcpy(o, cur, 4);
    for (size_t i = 4; i < n; ++i) o[i] = uint8_t(cur[i] - cur[i - 4]);
  } else {
    out[0] = 0;
    std::memcpy(o, cur, n);
  }
}

// One band of rows as raw deflate that ends on a byte boundary: a sync flush
// for every band but the last, which finishes the stream. Bands made this way
// join into one valid stream, each starting with an empty window; the Adler-32
// of the filtered bytes comes back with it for the zlib trailer.
struct Band {
  uint32_t y0 = 0, y1 = 0;
  bool last = false;
  std::string out;
  uint32_t adler = 1;
  size_t in_len = 0;
  bool failed = false;
};

void deflate_band(const platform::Image& img, int level, Band& b) {
  const size_t row = size_t(img.width) * 4;
  const size_t chunk_rows = std::max<size_t>(1, kChunkBytes / (row + 1));
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    b.failed = true;
    return;
  }
  std::vector<uint8_t> rows;
  try {
    rows.resize(chunk_rows * (row + 1));
    b.out.resize(std::max<size_t>(1u << 16, deflateBound(&z, (row + 1) * (b.y1 - b.y0)) / 8));
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    b.failed = true;
    return;
  }
  z.next_out = reinterpret_cast<Bytef*>(b.out.data());
  z.avail_out = uInt(b.out.size());
  const uint8_t* px = img.rgba.data();
  for (uint32_t y = b.y0; y < b.y1 && !b.failed;) {
    size_t k = 0;
    for (; k < chunk_rows && y < b.y1; ++k, ++y)
      filter_row(px + y * row, y > 0 ? px + (y - 1) * row : nullptr, row,
                 rows.data() + k * (row + 1));
    const size_t len = k * (row + 1);
    b.adler = libdeflate_adler32(b.adler, rows.data(), len);
    b.in_len += len;
    z.next_in = rows.data();
    z.avail_in = uInt(len);
    const int flush = y < b.y1 ? Z_NO_FLUSH : b.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        b.failed = true;
        break;
      }
      if (rc == Z_STREAM_END) break;
      if (z.avail_out == 0) {
        size_t used = b.out.size();
        try {
          b.out.resize(used * 2);
        } catch (const std::bad_alloc&) {
          b.failed = true;
          break;
        }
        z.next_out = reinterpret_cast<Bytef*>(b.out.data() + used);
        z.avail_out = uInt(b.out.size() - used);
        continue;
      }
      // With room left over, deflate has taken all input and done the flush.
      if (flush != Z_FINISH) break;
    }
  }
  b.out.resize(b.out.size() - z.avail_out);
  deflateEnd(&z);
}

void put_u32(std::string& out, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char type[4], const char* data, size_t len) {
  put_u32(out, uint32_t(len));
  size_t start = out.size();
  out.append(type, 4);
  out.append(data, len);
  put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

}  // namespace

std::string wrap_rgba(uint32_t width, uint32_t height, std::string_view zlib) {
  std::string out;
  out.reserve(zlib.size() + zlib.size() / kIdatMax * 12 + 64);
  out.append("\x89PNG\r\n\x1a\n", 8);
  char ihdr[13] = {0};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = char(width >> (24 - 8 * i));
    ihdr[4 + i] = char(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 6;  // RGBA; compression, filter method and interlace stay 0
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  for (size_t at = 0; at < zlib.size(); at += kIdatMax)
    put_chunk(out, "IDAT", zlib.data() + at, std::min(kIdatMax, zlib.size() - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

Result<std::string> encode_rgba(const platform::Image& image, int level) {
  if (image.empty()) return err("an empty image cannot be saved as a PNG");
  if (image.rgba.size() != size_t(image.width) * image.height * 4)
    return err("the image's pixels do not match its size");
  if (image.width > 0x7fffffffu || image.height > 0x7fffffffu)
    return err("the image is too large for a PNG");
  level = std::clamp(level, 0, 9);

  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t by_size = std::max<size_t>(1, image.rgba.size() / kBandMin);
  unsigned count = unsigned(std::min<size_t>({by_size, cores, kMaxBands, image.height}));
  std::vector<Band> bands(count);
  for (unsigned i = 0; i < count; ++i) {
    bands[i].y0 = uint32_t(uint64_t(image.height) * i / count);
    bands[i].y1 = uint32_t(uint64_t(image.height) * (i + 1) / count);
    bands[i].last = i + 1 == count;
  }
  // The calling thread takes the first band; a thread that cannot be started
  // leaves its band to be done here afterwards.
  std::vector<std::thread> workers;
  std::vector<bool> started(count, false);
  for (unsigned i = 1; i < count; ++i) {
    try {
      workers.emplace_back([&image, level, &b = bands[i]] { deflate_band(image, level, b); });
      started[i] = true;
    } catch (const std::system_error&) {
    }
  }
  deflate_band(image, level, bands[0]);
  for (std::thread& t : workers) t.join();
  for (unsigned i = 1; i < count; ++i)
    if (!started[i]) deflate_band(image, level, bands[i]);

  size_t zlen = 6;
  uint32_t adler = 1;
  for (const Band& b : bands) {
    if (b.failed) return err("out of memory for the PNG encoder");
    zlen += b.out.size();
    adler = b.in_len == 0 ? adler : uint32_t(adler32_combine(adler, b.adler, z_off_t(b.in_len)));
  }
  // The zlib stream: header, the bands, the Adler-32 of all filtered bytes.
  std::string z;
  try {
    z.reserve(zlen);
  } catch (const std::bad_alloc&) {
    return err("out of memory for the PNG encoder");
  }
  z.append("\x78\x01", 2);
  for (Band& b : bands) {
    z.append(b.out);
    std::string().swap(b.out);
  }
  put_u32(z, adler);

  return wrap_rgba(image.width, image.height, z);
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
