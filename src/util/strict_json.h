#pragma once
// A strict JSON reader for our own files. It works directly on the text, one
// token at a time, without building a tree.
//
// Why not nlohmann-json: index.json holds 128-bit integers (nlohmann stops at
// 64 bits and turns larger numbers into doubles), a key given twice must be an
// error with its position (nlohmann keeps the last one), records may also be
// given as arrays, a byte-order mark must be refused (nlohmann skips it), and
// every error must carry its line and column.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo::json {

using u128 = unsigned __int128;

// Thrown by Reader; the text already carries "at line L column C".
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The files read here fixed their error texts, and a few accepted forms,
// before they shared this reader; tests and users rely on each file's own.
// A Dialect keeps them apart. Everything not named here is common.
struct Dialect {
  // Columns in "line L column C" count characters rather than bytes.
  bool columns_count_characters = false;
  // "01" is an invalid number; otherwise the number ends after its zero.
  bool leading_zero_is_error = false;
  // "invalid type" quotes the value it met, read in full (string "a",
  // integer `5`, boolean `true`); otherwise it names the kind alone.
  bool type_errors_quote_value = false;
  // A number beyond its type reads "invalid value: integer `N`, expected T";
  // otherwise "number `N` out of range, expected T".
  bool out_of_range_is_invalid_value = false;
  // A comma directly before a closing bracket reads "trailing comma";
  // otherwise the bracket is taken where a key or a value should be.
  bool trailing_comma_error = false;
  // The end of the text where a key's colon should be reads as the object's
  // end-of-text error; otherwise "expected `:`".
  bool eof_before_colon = false;
  // A faulty escape points at its backslash and its hex digits are read one
  // at a time; otherwise each fault points where it was found, four hex
  // digits must be there before any is read, and a leading surrogate with no
  // escape after it reads "unexpected end of hex escape".
  bool escape_errors_at_backslash = false;
  // skip_value() refuses more than this many containers inside the skipped
  // value ("recursion limit exceeded"); 0 for no limit. Skipping keeps its own
  // stack, so no depth can exhaust the call stack.
  size_t skip_depth_limit = 0;
  // A NUL byte where a value, a key or a separator is looked for reads as the
  // end of the text.
  bool nul_reads_as_end = false;
};

class Reader {
 public:
  Reader(std::string_view text, const Dialect& dialect) : s_(text), d_(dialect) {}

  // The next significant character, after blanks; 0 at the end. A NUL byte
  // is also 0: at_end() tells them apart.
  char peek();
  // After blanks: true at the end of the text (see Dialect::nul_reads_as_end).
  bool at_end();
  size_t offset() const { return i_; }

  [[noreturn]] void fail_at(size_t offset, const std::string& what) const;
  [[noreturn]] void fail(const std::string& what) const { fail_at(i_, what); }

  // Consumes `null` when it is next.
  bool null();
  bool boolean();
  std::string string();
  void string_into(std::string& out);
  // A non-negative integer no larger than max; `expected` names the type in errors.
  u128 unsigned_int(u128 max, const char* expected);
  int64_t signed_i64();
  // Reads any value and forgets it (still checked for syntax).
  void skip_value();

  // Objects: begin_object() takes "{"; next_key() reads the next key (and its
  // colon) into key, or takes "}" and answers false. `key_offset` is where the
  // key began; `eof` is the error for an object the text ends inside. Arrays
  // alike, with next_element().
  void begin_object(const char* expected);
  bool next_key(std::string& key, size_t& key_offset,
                const char* eof = "EOF while parsing an object");
  void begin_array(const char* expected);
  bool next_element();

  // Only blanks, tabs, carriage returns and line feeds may follow.
  void end();

  // "invalid type: <next>, expected <expected>", or a syntax error when
  // nothing that could be a value comes next.
  [[noreturn]] void type_error(const std::string& expected);

 private:
  bool ended() const { return i_ >= s_.size() || (d_.nul_reads_as_end && s_[i_] == '\0'); }
  void skip_ws();
  void expect_literal(std::string_view lit);
  uint32_t hex4();
  void number_token(size_t& start, bool& negative, bool& fraction);
  std::string describe_kind();
  std::string describe_by_reading();

  std::string_view s_;
  Dialect d_;
  size_t i_ = 0;
  bool first_ = false;  // directly after "{" or "["
};

}  // namespace tarvo::json
