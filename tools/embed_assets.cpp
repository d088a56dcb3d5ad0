/*
 * Turns source assets into the form that gets embedded. prepare_page does the most: it normalises
 * line endings, fills in scheme origins, then walks the HTML once, hashing inline scripts and
 * giving style tags a nonce placeholder. Hashes must come after both rewrites, since a browser
 * hashes the script text it receives. The scanning helpers know just enough HTML for that walk.
 * compress and decode_png stand apart, wrapping Brotli and libspng, and failures come back as a
 * Result.
 */
#include "embed_assets.h"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <glib.h>
#include <spng.h>

#include <cctype>
#include <memory>

#include "app/assets.h"
#include "platform/schemes.h"

namespace tarvo::asset_build {
namespace {

// Only s is lower-cased, so word must already be in lower case.
bool ci_at(std::string_view s, size_t i, std::string_view word) {
  if (i + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
  return true;
}

size_t ci_find(std::string_view s, size_t from, std::string_view word) {
  for (size_t i = from; i + word.size() <= s.size(); ++i)
    if (ci_at(s, i, word)) return i;
  return std::string_view::npos;
}

// The slash counts too, so "<script/defer>" still splits into name and attribute. There is no '\r'
// because prepare_page normalises line endings first.
bool tag_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '/';
}

// Whether an element of that name opens at i ("<script>", "<script type=…>").
bool opens(std::string_view s, size_t i, std::string_view name) {
  // Reads s[i] unchecked: i must lie inside s.
  if (s[i] != '<' || !ci_at(s, i + 1, name)) return false;
  // The name has to end here, or "<scripts>" would pass for a script.
  size_t after = i + 1 + name.size();
  return after < s.size() && (s[after] == '>' || tag_space(s[after]));
}

// The index of the '>' that ends the tag opened at i, outside quoted values.
size_t tag_end(std::string_view s, size_t i) {
  // Holds the open quote character, or 0 outside quotes. In <script title="a>b"> the first '>' is
  // passed over and the second returned.
  char quote = 0;
  for (size_t k = i; k < s.size(); ++k) {
    char c = s[k];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return k;
    }
  }
  return std::string_view::npos;
}

// The lower-cased attribute names of a tag text ("<script src=x defer>").
std::vector<std::string> attribute_names(std::string_view tag) {
  std::vector<std::string> names;
  size_t k = 1;
  while (k < tag.size() && !tag_space(tag[k]) && tag[k] != '>') ++k;  // the element name
  while (k < tag.size()) {
    while (k < tag.size() && (tag_space(tag[k]) || tag[k] == '>')) ++k;
    std::string name;
    while (k < tag.size() && !tag_space(tag[k]) && tag[k] != '>' && tag[k] != '=')
      name.push_back(char(std::tolower(static_cast<unsigned char>(tag[k++]))));
    if (!name.empty()) names.push_back(name);
    while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t' || tag[k] == '\n')) ++k;
    // The value is skipped so that its words are not taken for names: <script title="src here">
    // yields only "title".
    if (k < tag.size() && tag[k] == '=') {
      ++k;
      while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t' || tag[k] == '\n')) ++k;
      if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) {
        char q = tag[k++];
        while (k < tag.size() && tag[k] != q) ++k;
        ++k;
      } else {
        while (k < tag.size() && !tag_space(tag[k]) && tag[k] != '>') ++k;
      }
    } else if (name.empty()) {
      ++k;
    }
  }
  return names;
}

// Compares whole names, so "data-src" does not count as "src"; name must be in lower case.
bool has_attribute(std::string_view tag, std::string_view name) {
  for (const std::string& n : attribute_names(tag))
    if (n == name) return true;
  return false;
}

// "a\r\nb\rc" becomes "a\nb\nc". HTML parsers do the same before a script is hashed, so a hash
// over the raw text would not match.
std::string normalise_line_endings(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

// Copies the text between placeholders and puts the scheme's origin in place of each
// "{{origin:name}}". The search goes on behind the placeholder in the input, so an inserted origin
// is not scanned again.
Result<std::string> substitute_origins(std::string_view text) {
  constexpr std::string_view open = "{{origin:";
  std::string out;
  size_t i = 0;
  while (true) {
    size_t at = text.find(open, i);
    if (at == std::string_view::npos) break;
    size_t close = text.find("}}", at);
    if (close == std::string_view::npos) return err("an origin placeholder is not closed");
    std::string_view name = text.substr(at + open.size(), close - at - open.size());
    std::string_view origin = platform::image_scheme_origin(name);
    // An empty origin means the name is unknown; failing here keeps a broken address out of the
    // page.
    if (origin.empty()) return err(fmt::format("no scheme named \"{}\" for an origin", name));
    out.append(text.substr(i, at - i));
    out.append(origin);
    i = close + 2;
  }
  out.append(text.substr(i));
  return out;
}

// Builds a Content-Security-Policy source, single quotes included. It covers the exact bytes
// between the tags, so one changed space gives another hash.
std::string script_hash_source(std::string_view script) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(script.data()), gssize(script.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  // len goes in as the buffer's size and comes back as the digest's length.
  g_checksum_get_digest(c, digest, &len);
  g_checksum_free(c);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = fmt::format("'sha256-{}'", b64);
  g_free(b64);
  return out;
}

Result<PreparedPage> prepare_page(std::string_view html) {
  constexpr std::string_view placeholder = app::kStyleNoncePlaceholder;
  std::string normal = normalise_line_endings(html);
  // Checked before any is added, so that one of the page's own cannot be mistaken for a style
  // tag's.
  if (normal.find(placeholder) != std::string::npos)
    return err(fmt::format("the page already holds the nonce placeholder {}", placeholder));
  Result<std::string> substituted = substitute_origins(normal);
  if (!substituted) return Error{substituted.error()};
  // tag and body below are views into this string, so it must stay unchanged during the walk.
  const std::string& s = *substituted;

  PreparedPage page;
  std::string& out = page.text;
  out.reserve(s.size() + 64);
  size_t i = 0;
  while (i < s.size()) {
    // Comments are copied whole, so a "<script>" inside one is not hashed. An unclosed comment
    // runs to the end of the page.
    if (s.compare(i, 4, "<!--") == 0) {
      size_t end = s.find("-->", i + 4);
      end = end == std::string::npos ? s.size() : end + 3;
      out.append(s, i, end - i);
      i = end;
      continue;
    }
    bool script = opens(s, i, "script");
    bool style = !script && opens(s, i, "style");
    if (!script && !style) {
      out.push_back(s[i++]);
      continue;
    }
    size_t gt = tag_end(s, i);
    if (gt == std::string::npos) return err("a script or style tag is not closed");
    std::string_view tag(s.data() + i, gt + 1 - i);
    // The body runs to the first matching end tag, whatever markup it seems to hold.
    size_t body_end = ci_find(s, gt + 1, script ? "</script" : "</style");
    if (body_end == std::string::npos)
      return err(script ? "a script element has no end tag" : "a style element has no end tag");
    std::string_view body(s.data() + gt + 1, body_end - gt - 1);
    if (script) {
      out.append(tag);
      // Only inline scripts are hashed; with src the body is not what runs.
      if (!has_attribute(tag, "src")) page.hashes.push_back(script_hash_source(body));
    } else {
      if (has_attribute(tag, "nonce")) return err("a style element already has a nonce");
      out.append("<style nonce=\"");
      out.append(placeholder);
      out.append("\"");
      // Skips the six characters of "<style", written anew above: <STYLE media=x> comes out with a
      // lower-case name, the nonce, then media=x.
      out.append(tag.substr(6));
    }
    out.append(body);
    // Stops in front of the end tag, which the loop then copies character by character, as opens
    // does not match "</".
    i = body_end;
  }
  return page;
}

Result<std::string> compress(std::string_view data) {
  size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  // A bound of 0 means Brotli could not give one, so a little more than the input is tried.
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  // Capacity on the way in, compressed length on the way out; the buffer is cut to it at the end.
  size_t size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return err("Brotli compression failed");
  out.resize(size);
  return out;
}

Result<Rgba> decode_png(std::string_view png) {
  // The smart pointer frees the context on each early return.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return err("out of memory");
  if (int e = spng_set_png_buffer(ctx.get(), png.data(), png.size()))
    return err(fmt::format("not a PNG: {}", spng_strerror(e)));
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr))
    return err(fmt::format("bad PNG: {}", spng_strerror(e)));
  // Four bytes per pixel in RGBA8: a 16 x 8 image needs 512.
  size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
    return err(fmt::format("bad PNG: {}", spng_strerror(e)));
  Rgba img{ihdr.width, ihdr.height, std::string(size, '\0')};
  // SPNG_DECODE_TRNS applies the tRNS chunk; without it, pixels made transparent that way would
  // come out opaque.
  if (int e =
          spng_decode_image(ctx.get(), img.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return err(fmt::format("bad PNG: {}", spng_strerror(e)));
  return img;
}

}  // namespace tarvo::asset_build
