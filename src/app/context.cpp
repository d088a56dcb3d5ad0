/*
 * Gathers what the program's windows and pages are served with: its identity, the content security
 * policy, the fallback window icon, and the assets and script hashes, which are moved in from the
 * caller.
 */
#include "app/context.h"

#include <algorithm>
#include <cmath>

#include "app/embedded_data.h"
#include "platform/schemes.h"

namespace tarvo::app {
namespace {

// Drawn when the build had no icon file: a navy disc with a red dot, smooth
// at the edge.
platform::Image plain_icon() {
  platform::Image img{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  // The share of a pixel that a disc of radius r covers, as a ramp one pixel wide across the edge:
  // for r = 15, a distance of 14.5 gives 1, 15 gives 0.5 and 15.5 gives 0.
  auto coverage = [](double dx, double dy, double r) {
    double d = std::sqrt(dx * dx + dy * dy);
    return std::clamp(r - d + 0.5, 0.0, 1.0);
  };
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double disc = coverage(px - 16, py - 16, 15);
      double dot = coverage(px - 22, py - 10, 4.5);
      double r = 0x1b, g = 0x2a, b = 0x4a;
      // The dot's coverage blends navy towards red, while the disc's coverage goes into alpha
      // alone, so the colour is not premultiplied.
      r += (0xd9 - r) * dot;
      g += (0x4f - g) * dot;
      b += (0x3d - b) * dot;
      uint8_t* p = &img.rgba[size_t(y * 32 + x) * 4];
      p[0] = uint8_t(std::lround(r));
      p[1] = uint8_t(std::lround(g));
      p[2] = uint8_t(std::lround(b));
      p[3] = uint8_t(std::lround(255 * disc));
    }
  return img;
}

}  // namespace

std::string content_security_policy() {
  std::string img = "img-src 'self' data:";
  for (const platform::SchemeOrigin& s : platform::kImageSchemes) {
    img += ' ';
    img += s.origin;
  }
  return "default-src 'self'; script-src 'self' 'unsafe-inline'; "
         "style-src 'self' 'unsafe-inline'; " +
         img +
         "; connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-src 'none'";
}

platform::Image default_window_icon() {
  if (embedded::kIcon32 == nullptr) return plain_icon();
  // 4096 is 32 × 32 × 4 bytes; the embedded array must hold that many.
  return platform::Image{32, 32, std::vector<uint8_t>(embedded::kIcon32, embedded::kIcon32 + 4096)};
}

Result<AppContext> build_app_context(AssetTable assets, PageScriptHashes hashes) {
  AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.content_security_policy = content_security_policy();
  c.default_window_icon = default_window_icon();
  c.assets = std::move(assets);
  c.hashes = std::move(hashes);
  return c;
}

}  // namespace tarvo::app
