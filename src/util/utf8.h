#pragma once
// UTF-8 checks shared by the readers of our files and the quoting of text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::utf8 {

// Length of the well-formed sequence that starts at s[i] (i < s.size()), or 0
// when there is none: overlong forms, surrogates and values past U+10FFFF are
// not text. *cp, when given, receives the code point.
size_t sequence_at(std::string_view s, size_t i, uint32_t* cp = nullptr);

// Where the first byte that is not well-formed UTF-8 starts, or npos.
size_t first_invalid(std::string_view s);

// True when the bytes are well-formed UTF-8.
inline bool valid(std::string_view s) {
  return first_invalid(s) == std::string_view::npos;
}

// The bytes with every malformed sequence replaced by U+FFFD, one per byte.
std::string repaired(std::string_view s);

// Appends the code point (at most U+10FFFF) as UTF-8.
void append(std::string& out, uint32_t cp);

}  // namespace tarvo::utf8
