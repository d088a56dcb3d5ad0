/*
 * Pins the JSON reader's exact error texts and the output of the string escaper. Each switch case
 * goes through read_with twice, which turns a read into "ok" or the error's message, so wording,
 * line and column are all compared. The quoting cases send one input through both quotings. The
 * last test moves a special sequence through a run of plain letters to cover the escaper's fast
 * path.
 */
#include "util/strict_json.h"

#include <gtest/gtest.h>

#include "util/quote.h"

namespace tarvo::json {
namespace {

// Each dialect switch changes its own error text and nothing else: a case is
// read once with every switch off and once with just its switch on.
enum class Read { String, U32, Skip };

struct SwitchCase {
  const char* name;
  // Sets one field of a default Dialect; the run with every switch off uses a second, untouched
  // one.
  void (*turn_on)(Dialect&);
  Read read;
  // A std::string rather than a C string, so that a case can hold a NUL byte.
  std::string text;
  const char* off;  // "ok" when the text reads
  const char* on;
};

// Reads one value of the wanted kind and then requires the end of the text. Only ReadError becomes
// a result; other exceptions fail the test.
std::string read_with(const Dialect& d, Read what, const std::string& text) {
  try {
    Reader r(text, d);
    switch (what) {
      case Read::String:
        r.string();
        break;
      case Read::U32:
        // The first argument is the largest value allowed, the second the type's name as the
        // messages show it.
        r.unsigned_int(UINT32_MAX, "u32");
        break;
      case Read::Skip:
        r.skip_value();
        break;
    }
    // Reports what is left after the value: with the switches off, "01" reads as 0 and fails here
    // at column 2.
    r.end();
    return "ok";
  } catch (const ReadError& e) {
    return e.what();
  }
}

class DialectSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DialectSwitchTest, ChangesOnlyItsOwnText) {
  const SwitchCase& c = GetParam();
  Dialect off;
  Dialect on;
  c.turn_on(on);
  EXPECT_EQ(read_with(off, c.read, c.text), c.off);
  EXPECT_EQ(read_with(on, c.read, c.text), c.on);
}

void characters(Dialect& d) {
  d.columns_count_characters = true;
}
void leading_zero(Dialect& d) {
  d.leading_zero_is_error = true;
}
void quote_value(Dialect& d) {
  d.type_errors_quote_value = true;
}
void invalid_value(Dialect& d) {
  d.out_of_range_is_invalid_value = true;
}
void trailing_comma(Dialect& d) {
  d.trailing_comma_error = true;
}
void eof_colon(Dialect& d) {
  d.eof_before_colon = true;
}
void at_backslash(Dialect& d) {
  d.escape_errors_at_backslash = true;
}
void depth_two(Dialect& d) {
  // Small enough that three nested lists go past it.
  d.skip_depth_limit = 2;
}
void nul_end(Dialect& d) {
  d.nul_reads_as_end = true;
}

// Columns start at 1 and count bytes unless switched: the two-byte letter in the first case puts
// the control character at 4, or at 3 by characters. 4294967296 is one more than UINT32_MAX. "tru"
// is called a boolean from its first letter, until quoting the value means reading it whole. In
// "[[[1]]]" the third bracket passes the limit of two, and the column given is the one after it.
// The cut hex escape is the odd one of its switch: its error moves to column 6, just past the
// text, not to the backslash. The NUL cases give their length to keep the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, DialectSwitchTest,
    ::testing::Values(
        SwitchCase{"ColumnsCountCharacters", characters, Read::String, "\"\xc3\xa9\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 4",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
        SwitchCase{"LeadingZero", leading_zero, Read::U32, "01",
                   "trailing characters at line 1 column 2", "invalid number at line 1 column 2"},
        SwitchCase{"TypeErrorQuotesString", quote_value, Read::U32, R"("a\"b")",
                   "invalid type: string, expected u32 at line 1 column 1",
                   R"(invalid type: string "a\"b", expected u32 at line 1 column 1)"},
        SwitchCase{"TypeErrorReadsTheValue", quote_value, Read::String, "tru",
                   "invalid type: boolean, expected a string at line 1 column 1",
                   "expected value at line 1 column 1"},
        SwitchCase{"OutOfRange", invalid_value, Read::U32, "4294967296",
                   "number `4294967296` out of range, expected u32 at line 1 column 1",
                   "invalid value: integer `4294967296`, expected u32 at line 1 column 1"},
        SwitchCase{"TrailingCommaInList", trailing_comma, Read::Skip, "[1, ]",
                   "expected value at line 1 column 5", "trailing comma at line 1 column 5"},
        SwitchCase{"TrailingCommaInObject", trailing_comma, Read::Skip, R"({"a":1,})",
                   "key must be a string at line 1 column 8", "trailing comma at line 1 column 8"},
        SwitchCase{"EndBeforeColon", eof_colon, Read::Skip, R"({"a")",
                   "expected `:` at line 1 column 5",
                   "EOF while parsing an object at line 1 column 5"},
        SwitchCase{"BadEscapeLetter", at_backslash, Read::String, R"("ab\q")",
                   "invalid escape at line 1 column 5", "invalid escape at line 1 column 4"},
        SwitchCase{"LeadingSurrogateAlone", at_backslash, Read::String, R"("\ud800x")",
                   "unexpected end of hex escape at line 1 column 8",
                   "lone leading surrogate in hex escape at line 1 column 2"},
        SwitchCase{"HexDigitsCut", at_backslash, Read::String, R"("\u12)",
                   "EOF while parsing a string at line 1 column 4",
                   "EOF while parsing a string at line 1 column 6"},
        SwitchCase{"SkipDepth", depth_two, Read::Skip, "[[[1]]]", "ok",
                   "recursion limit exceeded at line 1 column 4"},
        SwitchCase{"NulAfterValue", nul_end, Read::Skip, std::string("1\0", 2),
                   "trailing characters at line 1 column 2", "ok"},
        SwitchCase{"NulForValue", nul_end, Read::Skip, std::string("[\0", 2),
                   "expected value at line 1 column 2",
                   "EOF while parsing a value at line 1 column 2"}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// The one escaper, in both its quotings.
struct QuoteCase {
  const char* name;
  std::string in;
  // The expected texts include the surrounding quotes, which append_quoted adds itself.
  std::string json;
  std::string script;
};

class QuotingTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotingTest, EscapesForEachReader) {
  const QuoteCase& c = GetParam();
  // Both start empty because append_quoted adds to what is there.
  std::string json, script;
  append_quoted(json, c.in, Quoting::Json);
  append_quoted(script, c.in, Quoting::Script);
  EXPECT_EQ(json, c.json);
  EXPECT_EQ(script, c.script);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuotingTest,
    ::testing::Values(QuoteCase{"QuoteAndBackslash", R"(a"\b)", R"("a\"\\b")", R"("a\"\\b")"},
                      QuoteCase{"ControlCharacters", "\b\f\n\r\t\x01", R"("\b\f\n\r\t\u0001")",
                                R"("\u0008\u000c\n\r\t\u0001")"},
                      QuoteCase{"DeleteAndC1", "\x7f\xc2\x85", "\"\x7f\xc2\x85\"",
                                R"("\u007f\u0085")"},
                      QuoteCase{"LineSeparator", "\xe2\x80\xa8", "\"\xe2\x80\xa8\"", R"("\u2028")"},
                      QuoteCase{"NotUtf8", "a\xffz", "\"a\xef\xbf\xbdz\"", R"("a\ufffdz")"}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

// Long plain runs are passed over by the word: a byte that needs an escape is
// still found at every place in and across the words.
TEST(Quoting, FindsAByteThatNeedsCareAtAnyPlaceInALongRun) {
  // The accented letter is expected back unchanged: bytes above 0x7f need a closer look but, when
  // valid, not always an escape.
  const std::pair<std::string, std::string> cares[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},           {"\n", "\\n"},      {"\x1f", "\\u001f"},
      {"\x7f", "\\u007f"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"}};
  for (const auto& [raw, escaped] : cares)
    for (size_t at = 0; at <= 20; ++at) {
      // Always 20 letters around the sequence, so it meets each offset in a word: at 3 there are
      // three "a" before it and 17 "b" after.
      std::string in = std::string(at, 'a') + raw + std::string(20 - at, 'b');
      std::string out;
      append_quoted(out, in, Quoting::Script);
      EXPECT_EQ(out, "\"" + std::string(at, 'a') + escaped + std::string(20 - at, 'b') + "\"")
          << "at " << at;
    }
}

}  // namespace
}  // namespace tarvo::json
