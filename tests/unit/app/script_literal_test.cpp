#include "util/script_literal.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct Case {
  std::string in;
  std::string out;
};

class ScriptLiteralTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptLiteralTest, Escapes) {
  EXPECT_EQ(script_literal(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptLiteralTest,
    ::testing::Values(
        Case{"", R"("")"}, Case{"plain text", R"("plain text")"},
        Case{R"(say "hi")", R"("say \"hi\"")"}, Case{R"(C:\Users\x)", R"("C:\\Users\\x")"},
        // A quote after a backslash must not close the literal.
        Case{"\\\"", R"("\\\"")"}, Case{"it's", R"("it's")"}, Case{"a\nb\rc\td", R"("a\nb\rc\td")"},
        Case{std::string("nul\0end", 7), R"("nul\u0000end")"},
        Case{"\x1b[31m\x7f", R"("\u001b[31m\u007f")"},
        Case{"c1 \xc2\x85\xc2\x9b", R"("c1 \u0085\u009b")"},
        Case{"ls \xe2\x80\xa8 ps \xe2\x80\xa9", R"("ls \u2028 ps \u2029")"},
        Case{"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x90\xa6",
             "\"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x90\xa6\""},
        Case{"</script><script>alert(1)</script>", R"("</script><script>alert(1)</script>")"},
        // Bytes that are no text: a lone continuation, a cut sequence, an
        // overlong form and an encoded surrogate.
        Case{"a\x80z", R"("a\ufffdz")"}, Case{"\xe2\x9c", R"("\ufffd\ufffd")"},
        Case{"\xc0\xaf", R"("\ufffd\ufffd")"}, Case{"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}));

}  // namespace
}  // namespace tarvo
