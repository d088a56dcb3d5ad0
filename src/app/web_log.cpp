/*
 * Prints messages from the pages on the program's own output, filtering them byte by byte first.
 */
#include "app/web_log.h"

#include "util/log.h"

namespace tarvo::app {

std::string strip_control_chars(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (size_t i = 0; i < msg.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(msg[i]);
    if (c == '\n' || c == '\t') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Dropping ESC (0x1B) turns an escape sequence such as ESC [31m into the plain text "[31m".
    if (c < 0x20 || c == 0x7f) continue;
    // C1 controls (U+0080..U+009F) are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < msg.size()) {
      unsigned char n = static_cast<unsigned char>(msg[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        // Skips the second byte too: C2 9B vanishes whole, while C2 A9 is kept.
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

void web_log(std::string_view msg) { out_line("Tarvo web: {}", strip_control_chars(msg)); }

}  // namespace tarvo::app
