/*
 * Checks, one table row per case, how script_literal turns a byte string into a double-quoted
 * script string. Each row is compared exactly, with the surrounding quotes included.
 */
#include "util/script_literal.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace tarvo {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

class ScriptLiteralTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptLiteralTest, Escapes) {
  EXPECT_EQ(script_literal(GetParam().in), GetParam().out);
}

// GoogleTest finds this overload by the type of its argument and prints the name, where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptLiteralTest,
    ::testing::Values(Case{"empty", "", R"("")"}, Case{"plain", "plain text", R"("plain text")"},
                      Case{"quotes", R"(say "hi")", R"("say \"hi\"")"},
                      Case{"backslashes", R"(C:\Users\x)", R"("C:\\Users\\x")"},
                      // A quote after a backslash must not close the literal.
                      Case{"backslash_quote", "\\\"", R"("\\\"")"},
                      Case{"apostrophe", "it's", R"("it's")"},
                      Case{"line_breaks_and_tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
                      Case{"nul", std::string("nul\0end", 7), R"("nul\u0000end")"},
                      Case{"escape_and_delete", "\x1b[31m\x7f", R"("\u001b[31m\u007f")"},
                      Case{"c1_controls", "c1 \xc2\x85\xc2\x9b", R"("c1 \u0085\u009b")"},
                      Case{"line_and_paragraph_separators", "ls \xe2\x80\xa8 ps \xe2\x80\xa9",
                           R"("ls \u2028 ps \u2029")"},
                      Case{"non_ascii_text", "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x90\xa6",
                           "\"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x90\xa6\""},
                      Case{"script_tags", "</script><script>alert(1)</script>",
                           R"("</script><script>alert(1)</script>")"},
                      // Bytes that are no text: a lone continuation, a cut sequence, an
                      // overlong form and an encoded surrogate.
                      Case{"lone_continuation", "a\x80z", R"("a\ufffdz")"},
                      Case{"cut_sequence", "\xe2\x9c", R"("\ufffd\ufffd")"},
                      Case{"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
                      Case{"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}),
    tarvo::testing::ByPrintedCase());

}  // namespace
}  // namespace tarvo
