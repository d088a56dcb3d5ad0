/*
 * Reads one JSON text held in memory, on demand: the caller asks for the value it expects, and the
 * reader moves i_ past it or throws an error with line and column. Objects are walked with
 * begin_object and next_key, arrays with begin_array and next_element, and the caller must read
 * one value after each true answer. The shared flag first_ tells those calls whether a comma is
 * due. The switches in d_ mostly choose the wording and position of errors.
 */
#include "util/strict_json.h"

#include <fmt/format.h>

#include <vector>

#include "util/quote.h"
#include "util/utf8.h"

namespace tarvo::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

void Reader::fail_at(size_t offset, const std::string& what) const {
  size_t line = 1, col = 1;
  size_t end = offset < s_.size() ? offset : s_.size();
  for (size_t k = 0; k < end; ++k) {
    unsigned char c = static_cast<unsigned char>(s_[k]);
    if (c == '\n') {
      ++line;
      col = 1;
    } else if (!d_.columns_count_characters || (c & 0xC0) != 0x80) {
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

// Answers '\0' at the end of the text, but a NUL byte in the text looks the same; callers ask
// ended() to tell them apart.
char Reader::peek() {
  skip_ws();
  return i_ < s_.size() ? s_[i_] : '\0';
}

bool Reader::at_end() {
  skip_ws();
  return ended();
}

// Matches the letters alone. In "truex" the x is left for the next separator or end check to
// refuse.
void Reader::expect_literal(std::string_view lit) {
  if (s_.substr(i_, lit.size()) != lit) fail("expected value");
  i_ += lit.size();
}

bool Reader::null() {
  // On false only blanks have been passed, so the caller can go on to read the value itself.
  if (peek() != 'n') return false;
  expect_literal("null");
  return true;
}

bool Reader::boolean() {
  char c = peek();
  if (c == 't') {
    expect_literal("true");
    return true;
  }
  if (c == 'f') {
    expect_literal("false");
    return false;
  }
  type_error("a boolean");
}

// The kind of the next value, without reading it.
std::string Reader::describe_kind() {
  char c = peek();
  if (ended()) fail("EOF while parsing a value");
  switch (c) {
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
      if (c == '-' || is_digit(c)) return "number";
      fail("expected value");
  }
}

// The next value read and named with its text; a container by its kind.
std::string Reader::describe_by_reading() {
  char c = peek();
  if (ended()) fail("EOF while parsing a value");
  if (c == '"') {
    std::string what = "string ";
    append_quoted(what, string(), Quoting::Json);
    return what;
  }
  if (c == '-' || is_digit(c)) {
    size_t start;
    bool negative, fraction;
    number_token(start, negative, fraction);
    return fmt::format("{} `{}`", fraction ? "floating point" : "integer",
                       s_.substr(start, i_ - start));
  }
  switch (c) {
    case 't':
      expect_literal("true");
      return "boolean `true`";
    case 'f':
      expect_literal("false");
      return "boolean `false`";
    case 'n':
      expect_literal("null");
      return "null";
    case '{':
      return "map";
    case '[':
      return "sequence";
    default:
      fail("expected value");
  }
}

void Reader::type_error(const std::string& expected) {
  peek();
  // Taken before the value is described, because describe_by_reading moves i_. That read can also
  // throw a syntax error of its own in place of the type error. For 12 where a boolean is due, the
  // text says "integer `12`" with type_errors_quote_value and "number" without.
  size_t at = i_;
  std::string what = d_.type_errors_quote_value ? describe_by_reading() : describe_kind();
  fail_at(at, fmt::format("invalid type: {}, expected {}", what, expected));
}

uint32_t Reader::hex4() {
  const size_t n = s_.size();
  // Without escape_errors_at_backslash, a text with fewer than four bytes left fails here before
  // any digit is looked at; with it, a bad digit is reported ahead of the missing ones.
  if (!d_.escape_errors_at_backslash && n - i_ < 4) fail("EOF while parsing a string");
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (i_ >= n) fail("EOF while parsing a string");
    char h = s_[i_];
    v <<= 4;
    if (h >= '0' && h <= '9')
      v |= uint32_t(h - '0');
    else if (h >= 'a' && h <= 'f')
      v |= uint32_t(h - 'a' + 10);
    else if (h >= 'A' && h <= 'F')
      v |= uint32_t(h - 'A' + 10);
    else
      fail("invalid escape");
    ++i_;
  }
  return v;
}

void Reader::string_into(std::string& out) {
  // Cleared first, so one buffer can serve many strings, as scratch does in skip_value.
  out.clear();
  if (peek() != '"') type_error("a string");
  ++i_;
  const size_t n = s_.size();
  const bool at_backslash = d_.escape_errors_at_backslash;
  while (true) {
    // Plain bytes are gathered into a run and appended at once; the run stops at a quote, a
    // backslash or a control character.
    size_t run = i_;
    while (run < n) {
      unsigned char c = static_cast<unsigned char>(s_[run]);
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
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    // Kept so that errors can point at the backslash once i_ has moved past it.
    size_t esc_at = i_;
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
        uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          fail_at(at_backslash ? esc_at : i_, "lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (s_.substr(i_, 2) != "\\u") {
            if (at_backslash) fail_at(esc_at, "lone leading surrogate in hex escape");
            fail("unexpected end of hex escape");
          }
          i_ += 2;
          uint32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF)
            fail_at(at_backslash ? esc_at : i_, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default:
        fail_at(at_backslash ? esc_at : i_ - 1, "invalid escape");
    }
  }
}

std::string Reader::string() {
  std::string out;
  string_into(out);
  return out;
}

// At a '-' or a digit, after blanks: the JSON number grammar, nothing looser.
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
  auto digit = [&](size_t k) { return k < n && is_digit(s_[k]); };
  if (!digit(i_)) fail("invalid number");
  // A leading zero ends the integer part. In 012 the 1 is either an error here or left behind,
  // where the next separator or end check refuses it.
  if (s_[i_] == '0') {
    ++i_;
    if (d_.leading_zero_is_error && digit(i_)) fail("invalid number");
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
    // An exponent alone makes the number a floating point one, so the integer readers refuse 1e3.
    fraction = true;
    ++i_;
    if (i_ < n && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digit(i_)) fail("invalid number");
    while (digit(i_)) ++i_;
  }
}

u128 Reader::unsigned_int(u128 max, const char* expected) {
  char c = peek();
  if (c != '-' && !is_digit(c)) type_error(expected);
  size_t start;
  bool negative, fraction;
  number_token(start, negative, fraction);
  std::string_view tok = s_.substr(start, i_ - start);
  if (fraction)
    fail_at(start, fmt::format("invalid type: floating point `{}`, expected {}", tok, expected));
  // The sign decides, not the value, so -0 is refused too.
  if (negative)
    fail_at(start, fmt::format("invalid value: integer `{}`, expected {}", tok, expected));
  auto out_of_range = [&] {
    fail_at(start, d_.out_of_range_is_invalid_value
                       ? fmt::format("invalid value: integer `{}`, expected {}", tok, expected)
                       : fmt::format("number `{}` out of range, expected {}", tok, expected));
  };
  // Up to 19 digits fit 64 bits; only longer numbers take the 128-bit road.
  uint64_t low = 0;
  size_t k = 0;
  for (; k < tok.size() && k < 19; ++k) low = low * 10 + uint64_t(tok[k] - '0');
  u128 v = low;
  for (; k < tok.size(); ++k) {
    // On overflow v holds a wrapped result, but out_of_range throws, so it is never used.
    if (__builtin_mul_overflow(v, u128(10), &v) ||
        __builtin_add_overflow(v, u128(tok[k] - '0'), &v))
      out_of_range();
  }
  if (v > max) out_of_range();
  return v;
}

int64_t Reader::signed_i64() {
  char c = peek();
  if (c != '-' && !is_digit(c)) type_error("i64");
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
    // Tests before multiplying, so v cannot wrap. With limit 9223372036854775807 and v
    // 922337203685477580, a 7 gives a bound equal to v and passes; an 8 gives a bound one lower
    // and fails.
    if (v > (limit - digit) / 10)
      fail_at(start, fmt::format("number `{}` out of range, expected i64", tok));
    v = v * 10 + digit;
  }
  // Negated while unsigned, because 2^63 has no positive int64_t; it comes out as the most
  // negative value.
  return negative ? int64_t(0 - v) : int64_t(v);
}

// Passes over one value of any kind, still checking its grammar. The open containers sit in a
// vector instead of in recursive calls, so deep nesting does not use up the thread's stack. A
// skip_depth_limit of 0 sets no bound.
void Reader::skip_value() {
  std::vector<char> open;  // the closing bracket of each container open inside the value
  std::string scratch;     // keys and strings, read and dropped
  size_t key_offset;
  while (true) {
    // A value starts here.
    if (d_.skip_depth_limit != 0 && open.size() > d_.skip_depth_limit)
      fail("recursion limit exceeded");
    char c = peek();
    switch (c) {
      case '{':
        ++i_;
        first_ = true;
        open.push_back('}');
        break;
      case '[':
        ++i_;
        first_ = true;
        open.push_back(']');
        break;
      case '"':
        string_into(scratch);
        break;
      case 't':
        expect_literal("true");
        break;
      case 'f':
        expect_literal("false");
        break;
      case 'n':
        expect_literal("null");
        break;
      default: {
        if (c != '-' && !is_digit(c))
          fail(ended() ? "EOF while parsing a value" : "expected value");
        size_t start;
        bool negative, fraction;
        number_token(start, negative, fraction);
      }
    }
    // Close containers until one holds another member, or the value is whole.
    while (true) {
      if (open.empty()) return;
      // next_key also takes the key and its colon, so on true the outer loop stands before a value
      // in either kind of container. In [1,{}] the inner } answers false and pops, then ] does the
      // same and the value is whole.
      bool more = open.back() == '}' ? next_key(scratch, key_offset) : next_element();
      if (more) break;
      open.pop_back();
    }
  }
}

void Reader::begin_object(const char* expected) {
  if (peek() != '{') type_error(expected);
  ++i_;
  // One flag serves all nesting levels. It is true only until the first member is asked for, and
  // closing a container clears it, since the container around it has then had a member.
  first_ = true;
}

// On true, i_ is past the colon and key_offset marks the key's opening quote; on false the closing
// brace has been taken and key_offset is untouched.
bool Reader::next_key(std::string& key, size_t& key_offset, const char* eof) {
  char c = peek();
  if (c == '}') {
    ++i_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (ended()) fail(eof);
    if (c != ',') fail("expected `,` or `}`");
    ++i_;
    c = peek();
    if (d_.trailing_comma_error && (c == '}' || c == ']')) fail("trailing comma");
  }
  first_ = false;
  if (ended()) fail(eof);
  if (c != '"') fail("key must be a string");
  key_offset = i_;
  string_into(key);
  if (peek() != ':') {
    if (d_.eof_before_colon && ended()) fail(eof);
    fail("expected `:`");
  }
  ++i_;
  return true;
}

void Reader::begin_array(const char* expected) {
  if (peek() != '[') type_error(expected);
  ++i_;
  first_ = true;
}

bool Reader::next_element() {
  char c = peek();
  if (c == ']') {
    ++i_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (ended()) fail("EOF while parsing a list");
    if (c != ',') fail("expected `,` or `]`");
    ++i_;
    // Without this switch [1,] still answers true, and the value read that follows meets the
    // bracket.
    if (d_.trailing_comma_error) {
      c = peek();
      if (c == '}' || c == ']') fail("trailing comma");
    }
  }
  first_ = false;
  return true;
}

// Call after the outermost value; the other methods stop where their value ends and do not notice
// text behind it.
void Reader::end() {
  if (!at_end()) fail("trailing characters");
}

}  // namespace tarvo::json
