#pragma once
// The build step that embeds the front end: it writes the scheme origins into
// the pages, marks each page's style elements with the nonce placeholder,
// hashes each inline script and compresses every file with Brotli. Used by the
// embed_assets tool and by tests that need a page prepared the same way.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tarvo::asset_build {

// Pages name an image scheme's origin as "{{origin:NAME}}", e.g.
// "{{origin:coop-thumb}}/<id>"; the build writes the platform's form there.
Result<std::string> substitute_origins(std::string_view text);

struct PreparedPage {
  std::string text;                 // as served, before the nonces are drawn
  std::vector<std::string> hashes;  // "'sha256-…'" of each inline script, in order
};

// Line endings become "\n", origins are substituted, every <style> element
// gets nonce="<placeholder>", and every inline script is hashed.
Result<PreparedPage> prepare_page(std::string_view html);

// "'sha256-" + base64(SHA-256(script)) + "'".
std::string script_hash_source(std::string_view script);

// One Brotli stream, best quality, 22-bit window.
Result<std::string> compress(std::string_view data);

// An RGBA image decoded from PNG bytes.
struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;
};
Result<Rgba> decode_png(std::string_view png);

}  // namespace tarvo::asset_build
