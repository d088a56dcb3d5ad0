#pragma once
// A strict JSON reader and a string escaper for the Coop's own files.
//
// Why not nlohmann-json: index.json holds 128-bit integers (nlohmann stops at
// 64 bits and turns larger numbers into doubles), a key given twice must be an
// error with its position (nlohmann keeps the last one), records may also be
// given as arrays, and every error must carry its line and column. The reader
// works directly on the text, one token at a time, without building a tree.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "coop/coop_state.h"

namespace tarvo::coop::json {

// Thrown by Reader; the text already carries "at line L column C".
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s);

// The bytes with every malformed UTF-8 sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view s);

// Appends s as a JSON string in quotation marks: quotation mark, backslash and
// control characters escaped, everything else as UTF-8. Bytes that are not
// UTF-8 become U+FFFD, so the output is always valid.
void append_string(std::string& out, std::string_view s);

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The next significant character (0 at the end), after blanks.
  char peek();
  size_t offset() const { return i_; }

  [[noreturn]] void fail_at(size_t offset, const std::string& what) const;
  [[noreturn]] void fail(const std::string& what) const { fail_at(i_, what); }

  // Consumes `null` when it is next.
  bool null();
  std::string string();
  void string_into(std::string& out);
  // A non-negative integer no larger than max; `expected` names the type in errors.
  u128 unsigned_int(u128 max, const char* expected);
  int64_t signed_i64();
  // Reads any value and forgets it (still checked for syntax).
  void skip_value();

  // Objects: begin_object() takes "{"; next_key() reads the next key (and its
  // colon) into key, or takes "}" and answers false. `key_offset` is where the
  // key began. Arrays alike, with next_element().
  void begin_object(const char* expected);
  bool next_key(std::string& key, size_t& key_offset);
  void begin_array(const char* expected);
  bool next_element();

  // Only blanks, tabs, carriage returns and line feeds may follow.
  void end();

  // "invalid type: <next>, expected <expected>", or a syntax error when
  // nothing that could be a value comes next.
  [[noreturn]] void type_error(const std::string& expected);

  // A short description of the next value for "invalid type" errors.
  std::string describe_next();

 private:
  void skip_ws();
  void expect_literal(std::string_view lit);
  void number_token(size_t& start, bool& negative, bool& fraction);
  void skip_value_depth(int depth);

  std::string_view s_;
  size_t i_ = 0;
  bool first_ = false;  // directly after "{" or "["
};

// An enumeration: its word as a string, or an object {"word": null}.
template <class E>
E read_enum(Reader& r) {
  auto unknown = [](std::string_view w) {
    std::string list;
    for (std::string_view x : EnumWords<E>::words) {
      if (!list.empty()) list += ", ";
      list += "`" + std::string(x) + "`";
    }
    return "unknown variant `" + std::string(w) + "`, expected one of " + list;
  };
  char c = r.peek();
  if (c == '"') {
    size_t off = r.offset();
    std::string w = r.string();
    auto e = enum_from_word<E>(w);
    if (!e) r.fail_at(off, unknown(w));
    return *e;
  }
  if (c == '{') {
    r.begin_object("enum");
    std::string key;
    size_t off;
    if (!r.next_key(key, off)) r.fail("invalid type: empty map, expected enum");
    auto e = enum_from_word<E>(key);
    if (!e) r.fail_at(off, unknown(key));
    if (!r.null()) r.type_error("unit variant");
    if (r.next_key(key, off)) r.fail_at(off, "expected only the variant's key in the map");
    return *e;
  }
  r.type_error("enum");
}

}  // namespace tarvo::coop::json
