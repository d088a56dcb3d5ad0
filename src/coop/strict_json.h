#pragma once
// The Coop's files (index.json, events.jsonl) read through the shared strict
// reader, in the Coop's own dialect, and enumerations read by their words.
#include <string>
#include <string_view>

#include "coop/coop_state.h"
#include "util/strict_json.h"
#include "util/string_set.h"

namespace tarvo::coop::json {

using tarvo::json::ReadError;

// The error texts index.json and events.jsonl have always given. A NUL byte
// is a character like any other: after the value it is trailing text, so an
// index holding one is rejected (and kept aside) rather than read in part.
inline constexpr tarvo::json::Dialect kCoopDialect{
    .columns_count_characters = false,
    .leading_zero_is_error = false,
    .type_errors_quote_value = false,
    .out_of_range_is_invalid_value = false,
    .trailing_comma_error = false,
    .eof_before_colon = false,
    .escape_errors_at_backslash = false,
    .skip_depth_limit = 128,
    .nul_reads_as_end = false,
};

class Reader : public tarvo::json::Reader {
 public:
  explicit Reader(std::string_view text) : tarvo::json::Reader(text, kCoopDialect) {}
};

// The keys of one object that the record does not have: each is skipped with
// its value, and one given twice is still an error. A hash set, so an object
// of many unknown keys reads in linear time.
class UnknownKeys {
 public:
  void skip(Reader& r, const std::string& key, size_t key_offset) {
    if (!seen_.insert(key)) r.fail_at(key_offset, "duplicate field `" + key + "`");
    r.skip_value();
  }

 private:
  StringSet seen_;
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
