#include "platform/linux/clipboard_png.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace tarvo::platform::linux_backend {
namespace {

constexpr uint32_t kMaxSide = 16384;

void put_u32(std::string& out, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

// One chunk: length, type, data, CRC of type and data.
void put_chunk(std::string& out, const char type[4], const std::string& data) {
  put_u32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.append(type, 4);
  out += data;
  uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  put_u32(out, uint32_t(crc));
}

struct Band {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool last = false;
  std::string deflated;
  uLong adler = 1;
  uLong raw_len = 0;
  bool ok = false;
};

// A raw deflate stream of the band's filtered rows. A band that is not the
// last ends on a sync flush, so the bands join into one valid stream.
void deflate_band(const Image& img, Band& band) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  const uLong row_bytes = uLong(img.width) * 4;
  band.raw_len = (row_bytes + 1) * band.rows;
  band.deflated.resize(deflateBound(&z, band.raw_len) + 64);
  z.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
  z.avail_out = uInt(band.deflated.size());
  Bytef filter = 0;
  bool ok = true;
  for (uint32_t r = 0; r < band.rows && ok; ++r) {
    const Bytef* row = img.rgba.data() + size_t(band.first_row + r) * row_bytes;
    band.adler = adler32(band.adler, &filter, 1);
    band.adler = adler32(band.adler, row, uInt(row_bytes));
    z.next_in = &filter;
    z.avail_in = 1;
    ok = deflate(&z, Z_NO_FLUSH) == Z_OK;
    z.next_in = const_cast<Bytef*>(row);
    z.avail_in = uInt(row_bytes);
    ok = ok && deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
  }
  int end = ok ? deflate(&z, band.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
  ok = band.last ? end == Z_STREAM_END : end == Z_OK;
  band.deflated.resize(z.total_out);
  deflateEnd(&z);
  band.ok = ok;
}

}  // namespace

Result<std::string> encode_clipboard_png(const Image& img) {
  if (img.empty()) return err("an empty image cannot go on the clipboard");
  if (img.width > kMaxSide * 4 || img.height > kMaxSide * 4 ||
      img.rgba.size() != size_t(img.width) * img.height * 4)
    return err("the image's pixels do not match its size");

  unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  uint32_t bands_n = std::max<uint32_t>(1, std::min<uint32_t>(cores, img.height / 64));
  std::vector<Band> bands(bands_n);
  uint32_t per = img.height / bands_n;
  for (uint32_t i = 0; i < bands_n; ++i) {
    bands[i].first_row = i * per;
    bands[i].rows = i + 1 == bands_n ? img.height - i * per : per;
    bands[i].last = i + 1 == bands_n;
  }
  std::vector<std::thread> workers;
  for (uint32_t i = 1; i < bands_n; ++i)
    workers.emplace_back([&img, &band = bands[i]] { deflate_band(img, band); });
  deflate_band(img, bands[0]);
  for (auto& t : workers) t.join();

  uLong adler = 1;
  size_t total = 0;
  for (const Band& b : bands) {
    if (!b.ok) return err("could not compress the image for the clipboard");
    adler = adler32_combine(adler, b.adler, z_off_t(b.raw_len));
    total += b.deflated.size();
  }

  std::string out;
  out.reserve(total + 128);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, img.width);
  put_u32(ihdr, img.height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, no filter, no interlace
  put_chunk(out, "IHDR", ihdr);
  // The zlib header (deflate, 32 KiB window, fastest), then each band, then the
  // checksum of all the filtered rows.
  std::string idat("\x78\x01", 2);
  for (Band& b : bands) {
    idat += b.deflated;
    std::string().swap(b.deflated);
  }
  put_u32(idat, uint32_t(adler));
  put_chunk(out, "IDAT", idat);
  put_chunk(out, "IEND", std::string());
  return out;
}

Result<Image> decode_clipboard_png(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) return err("out of memory reading the clipboard image");
  struct Free {
    spng_ctx* c;
    ~Free() { spng_ctx_free(c); }
  } guard{ctx};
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
  if (int e = spng_decode_image(ctx, out.rgba.data(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return err(std::string("unreadable clipboard image: ") + spng_strerror(e));
  return out;
}

}  // namespace tarvo::platform::linux_backend
