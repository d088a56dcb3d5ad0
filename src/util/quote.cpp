#include "util/quote.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "util/utf8.h"

namespace tarvo {
namespace {

// Bytes that may need an escape in some quoting; everything else is copied.
bool needs_care(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x7F;
}

// Whether any of eight bytes needs care: the same test on a whole word, so
// long plain runs (paths, previews) are passed over eight bytes at a time.
bool any_needs_care(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
          has_zero(w ^ (kOnes * 0x7F))) != 0;
}

void append_u_escape(std::string& out, uint32_t cp) {
  out += fmt::format("\\u{:04x}", cp);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, Quoting how) {
  const bool script = how == Quoting::Script;
  out += '"';
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t run = i;
    for (uint64_t w; run + 8 <= n; run += 8) {
      std::memcpy(&w, text.data() + run, 8);
      if (any_needs_care(w)) break;
    }
    while (run < n && !needs_care(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    uint32_t cp = 0;
    size_t len = utf8::sequence_at(text, i, &cp);
    if (len == 0) {
      out += script ? "\\ufffd" : "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        if (script)
          append_u_escape(out, cp);
        else
          out += "\\b";
        break;
      case '\f':
        if (script)
          append_u_escape(out, cp);
        else
          out += "\\f";
        break;
      default:
        if (cp < 0x20 || (script && ((cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)))
          append_u_escape(out, cp);
        else
          out.append(text.data() + i, len);
    }
    i += len;
  }
  out += '"';
}

}  // namespace tarvo
