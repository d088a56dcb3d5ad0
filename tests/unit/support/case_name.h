#pragma once
// Readable names for table cases, so a failure can be named and re-run with
// --gtest_filter. GoogleTest takes only letters, digits and underscores.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace tarvo::testing {

// The words of text joined by underscores: each run of other characters
// becomes one underscore. A "+" that does not join two words and a "-" before
// a digit are spelled out, and bytes outside printable ASCII show as their hex value, so "+alt",
// "alt+" and "alt" stay apart.
inline std::string case_name(std::string_view text) {
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  std::string out;
  auto word = [&](const std::string& w) {
    if (!out.empty() && out.back() != '_') out += '_';
    out += w;
    out += '_';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto b = static_cast<unsigned char>(c);
    if (alnum(c)) {
      out += c;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      word("minus");
    } else if (c == '+') {
      bool joins = i > 0 && alnum(text[i - 1]) && i + 1 < text.size() && alnum(text[i + 1]);
      if (joins)
        out += '_';
      else
        word("plus");
    } else if (b < 0x20 || b >= 0x7f) {
      static const char hex[] = "0123456789ABCDEF";
      word(std::string{'x', hex[b >> 4], hex[b & 15]});
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "empty" : out;
}

// The name generator of a table whose case type has a PrintTo: the test is
// named after what the case prints, so listings, failures and --gtest_filter
// all read the same words.
struct ByPrintedCase {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return case_name(::testing::PrintToString(info.param));
  }
};

}  // namespace tarvo::testing
