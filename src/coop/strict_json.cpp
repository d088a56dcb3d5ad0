/*
 * Checks and repairs UTF-8, writes JSON strings, and reads JSON text by pulling one value at a
 * time from a cursor. The caller opens a container with begin_object or begin_array, then
 * alternates next_key or next_element with reading or skipping exactly one value until they answer
 * false, and finishes with end. The cursor i_ and the flag first_ are shared by these calls, so a
 * value left unread puts the next call out of step. Errors leave as a ReadError carrying line and
 * column, and the reader has no way to resume after one.
 */
#include "coop/strict_json.h"

#include <fmt/format.h>

#include <cstring>

namespace tarvo::coop::json {
namespace {

// Bounds the recursion of skip_value_depth. The outermost value has depth 0, so 129 nested empty
// arrays pass and 130 fail.
constexpr int kMaxDepth = 128;

// Length of the UTF-8 sequence at s[i], or 0 when it is malformed.
size_t utf8_seq(std::string_view s, size_t i) {
  // Plain char may be signed, and the range tests below need values from 0 to 255.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII. The length is
  // tested before the following byte is read.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Left over are stray continuation bytes, C0, C1 and F5 to FF, none of which can start a
  // sequence.
  return 0;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Tells which bytes end a run that append_string can copy untouched.
bool needs_care(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      // memcpy reads the word without any alignment demand. The mask tests the top bit of each
      // byte, so byte order does not matter.
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    // Steps singly through a tail shorter than eight bytes, or up to the non-ASCII byte that
    // stopped the fast loop.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = utf8_seq(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string make_valid_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_seq(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by one byte gives one U+FFFD per bad byte, not per broken sequence: E2 82
      // followed by "x" yields two of them and then the "x".
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  return out;
}

// Appends to out without clearing it. Malformed bytes are replaced as in make_valid_utf8, so the
// part added here is valid UTF-8 even when s is not.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t run = i;
    while (run < n && !needs_care(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = utf8_seq(s, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
      out.append(s.data() + i, len);
      i += len;
      continue;
    }
    switch (c) {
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
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += fmt::format("\\u{:04x}", unsigned(c));
    }
    ++i;
  }
  out += '"';
}

void Reader::fail_at(size_t offset, const std::string& what) const {
  size_t line = 1, col = 1;
  size_t end = offset < s_.size() ? offset : s_.size();
  for (size_t k = 0; k < end; ++k) {
    if (s_[k] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  throw ReadError(fmt::format("{} at line {} column {}", what, line, col));
}

void Reader::skip_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      ++i_;
    else
      break;
  }
}

// Consumes whitespace but not the character it answers; '\0' stands for the end of input.
char Reader::peek() {
  skip_ws();
  return i_ < s_.size() ? s_[i_] : '\0';
}

void Reader::expect_literal(std::string_view lit) {
  // substr stops at the end of the text, so a cut-off "nul" compares unequal and nothing is read
  // past the end. What follows the literal is left for the next call to judge.
  if (s_.substr(i_, lit.size()) != lit) fail("expected value");
  i_ += lit.size();
}

// On false the cursor rests on the value, so a caller can try this first and then read the value
// by its type.
bool Reader::null() {
  if (peek() != 'n') return false;
  expect_literal("null");
  return true;
}

// Judges by the first character alone and consumes no part of the value.
std::string Reader::describe_next() {
  char c = peek();
  switch (c) {
    case '\0':
      return "end of input";
    case 'n':
      return "null";
    case 't':
    case 'f':
      return "boolean";
    case '"':
      return "string";
    case '[':
      return "sequence";
    case '{':
      return "map";
    default:
      return (c == '-' || (c >= '0' && c <= '9')) ? "number" : "unexpected character";
  }
}

// Missing or unreadable values are reported as syntax errors, values of another kind as type
// errors. Callers carry on as if the type were right, so this must not return.
void Reader::type_error(const std::string& expected) {
  std::string what = describe_next();
  if (what == "end of input") fail("EOF while parsing a value");
  if (what == "unexpected character") fail("expected value");
  fail(fmt::format("invalid type: {}, expected {}", what, expected));
}

// Clears out first, so one buffer can serve many keys. After an error it may hold part of the
// string.
void Reader::string_into(std::string& out) {
  out.clear();
  if (peek() != '"') type_error("a string");
  ++i_;
  const size_t n = s_.size();
  while (true) {
    size_t run = i_;
    while (run < n) {
      unsigned char c = static_cast<unsigned char>(s_[run]);
      // Plain stretches are copied in one append. Bytes from 0x80 up belong to them and are copied
      // as they stand.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    out.append(s_.data() + i_, run - i_);
    i_ = run;
    if (i_ >= n) fail("EOF while parsing a string");
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      return;
    }
    // The run stops at a quote, a backslash or a control character; with the first two ruled out,
    // it is the third.
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++i_;
    if (i_ >= n) fail("EOF while parsing a string");
    char e = s_[i_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&]() -> uint32_t {
          // Checked before the loop, which reads four characters with no test of its own.
          if (i_ + 4 > n) fail("EOF while parsing a string");
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
              v |= uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
              v |= uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              v |= uint32_t(h - 'A' + 10);
            else
              fail_at(i_ - 1, "invalid escape");
          }
          return v;
        };
        uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (s_.substr(i_, 2) != "\\u") fail("unexpected end of hex escape");
          i_ += 2;
          uint32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // The cursor is already past the escape letter, so one step back points the error at it.
        fail_at(i_ - 1, "invalid escape");
    }
  }
}

std::string Reader::string() {
  std::string out;
  string_into(out);
  return out;
}

// Checks the form of a number and moves past it without computing a value; the caller cuts the
// token out from start to i_.
void Reader::number_token(size_t& start, bool& negative, bool& fraction) {
  skip_ws();
  start = i_;
  const size_t n = s_.size();
  negative = false;
  fraction = false;
  if (i_ < n && s_[i_] == '-') {
    negative = true;
    ++i_;
  }
  auto digit = [&](size_t k) { return k < n && s_[k] >= '0' && s_[k] <= '9'; };
  if (!digit(i_)) fail("invalid number");
  // A leading zero stands alone: for "012" the token is "0", and the "12" is left for the next
  // call to trip over.
  if (s_[i_] == '0') {
    ++i_;
  } else {
    while (digit(i_)) ++i_;
  }
  if (i_ < n && s_[i_] == '.') {
    fraction = true;
    ++i_;
    if (!digit(i_)) fail("invalid number");
    while (digit(i_)) ++i_;
  }
  if (i_ < n && (s_[i_] == 'e' || s_[i_] == 'E')) {
    // An exponent counts as a fraction too, so the integer readers refuse 1e3 although its value
    // is whole.
    fraction = true;
    ++i_;
    if (i_ < n && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digit(i_)) fail("invalid number");
    while (digit(i_)) ++i_;
  }
}

u128 Reader::unsigned_int(u128 max, const char* expected) {
  char c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) type_error(expected);
  size_t start;
  bool negative, fraction;
  number_token(start, negative, fraction);
  std::string_view tok = s_.substr(start, i_ - start);
  if (fraction)
    fail_at(start, fmt::format("invalid type: floating point `{}`, expected {}", tok, expected));
  // The sign alone decides, so -0 is refused as well.
  if (negative)
    fail_at(start, fmt::format("invalid value: integer `{}`, expected {}", tok, expected));
  // Up to 19 digits fit 64 bits; only longer numbers take the 128-bit road.
  uint64_t low = 0;
  size_t k = 0;
  for (; k < tok.size() && k < 19; ++k) low = low * 10 + uint64_t(tok[k] - '0');
  u128 v = low;
  for (; k < tok.size(); ++k) {
    // The builtins report a result that does not fit 128 bits instead of letting it wrap to a
    // small number that would pass the test against max.
    if (__builtin_mul_overflow(v, u128(10), &v) ||
        __builtin_add_overflow(v, u128(tok[k] - '0'), &v))
      fail_at(start, fmt::format("number `{}` out of range, expected {}", tok, expected));
  }
  if (v > max) fail_at(start, fmt::format("number `{}` out of range, expected {}", tok, expected));
  return v;
}

int64_t Reader::signed_i64() {
  char c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) type_error("i64");
  size_t start;
  bool negative, fraction;
  number_token(start, negative, fraction);
  std::string_view tok = s_.substr(start, i_ - start);
  if (fraction) fail_at(start, fmt::format("invalid type: floating point `{}`, expected i64", tok));
  // Magnitudes up to 2^63 (the most negative value).
  const uint64_t limit = negative ? (uint64_t(1) << 63) : uint64_t(INT64_MAX);
  uint64_t v = 0;
  for (char d : tok.substr(negative ? 1 : 0)) {
    uint64_t digit = uint64_t(d - '0');
    // The test v * 10 + digit > limit, rearranged so that it cannot overflow. For a positive
    // number at v = 922337203685477580, a next digit 7 passes and 8 fails.
    if (v > (limit - digit) / 10)
      fail_at(start, fmt::format("number `{}` out of range, expected i64", tok));
    v = v * 10 + digit;
  }
  // Negating while unsigned keeps 2^63 defined: 0 - v is again 2^63, which converts to INT64_MIN.
  return negative ? int64_t(0 - v) : int64_t(v);
}

void Reader::skip_value() {
  skip_value_depth(0);
}

// Skipped values are still checked for syntax, including string escapes and number form, though
// number size is not tested.
void Reader::skip_value_depth(int depth) {
  if (depth > kMaxDepth) fail("recursion limit exceeded");
  char c = peek();
  switch (c) {
    case '{': {
      ++i_;
      first_ = true;
      std::string key;
      size_t off;
      while (next_key(key, off)) skip_value_depth(depth + 1);
      return;
    }
    case '[': {
      ++i_;
      first_ = true;
      while (next_element()) skip_value_depth(depth + 1);
      return;
    }
    case '"': {
      std::string tmp;
      string_into(tmp);
      return;
    }
    case 't':
      expect_literal("true");
      return;
    case 'f':
      expect_literal("false");
      return;
    case 'n':
      expect_literal("null");
      return;
    default: {
      if (c == '-' || (c >= '0' && c <= '9')) {
        size_t start;
        bool neg, frac;
        number_token(start, neg, frac);
        return;
      }
      fail(c == '\0' ? "EOF while parsing a value" : "expected value");
    }
  }
}

void Reader::begin_object(const char* expected) {
  if (peek() != '{') type_error(expected);
  ++i_;
  first_ = true;
}

bool Reader::next_key(std::string& key, size_t& key_offset) {
  char c = peek();
  if (c == '}') {
    ++i_;
    // One flag serves every nesting level. A closed container is itself a member of the one around
    // it, so false is the right answer there and no stack is needed.
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c == '\0') fail("EOF while parsing an object");
    if (c != ',') fail("expected `,` or `}`");
    ++i_;
    // After a comma a key must follow, so {"a":1,} fails at the brace.
    c = peek();
  }
  first_ = false;
  if (c == '\0') fail("EOF while parsing an object");
  if (c != '"') fail("key must be a string");
  // Points at the opening quote, so that a later complaint about this key can name its position.
  key_offset = i_;
  string_into(key);
  if (peek() != ':') fail("expected `:`");
  ++i_;
  return true;
}

void Reader::begin_array(const char* expected) {
  if (peek() != '[') type_error(expected);
  ++i_;
  first_ = true;
}

// Leaves the cursor before the element, which the caller must consume. After a comma it answers
// true without looking further, so in [1,] the value reader is the one to fail at the bracket.
bool Reader::next_element() {
  char c = peek();
  if (c == ']') {
    ++i_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c == '\0') fail("EOF while parsing a list");
    if (c != ',') fail("expected `,` or `]`");
    ++i_;
  }
  first_ = false;
  return true;
}

// Call it after the outermost value: trailing whitespace is skipped, while {} x fails at the x.
void Reader::end() {
  if (peek() != '\0') fail("trailing characters");
}

}  // namespace tarvo::coop::json
