/*
 * Checks the JSON text of index.json, the parser that reads it back, and the loading and saving of
 * the file itself. The text tests work on strings alone and compare what is serialized with what
 * is parsed. The load tests use the fixture's folder, where load_coop_index fills the app's state
 * from the file and save_coop_index writes a CoopData over it. The two are linked: a load that
 * can't read the index starts empty and leaves the file in place, and the next save keeps that
 * file under another name before writing its own.
 */
#include "coop/index_file.h"

#include <gmock/gmock.h>

#include "coop/snip_files.h"
#include "coop_fixture.h"
#include "support/case_name.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using ::testing::HasSubstr;
using testing::slurp;
using testing::spit;
using ::testing::StartsWith;

// Written out it is 18446744073709551621. A time passed through a 64-bit integer would come back
// as 5.
constexpr u128 kBig = (u128(1) << 64) + 5;  // above 2^64

// One image entry and one text entry, with different optional fields set in each. None of the
// paths needs to exist, as the tests that use this data check only the index.
CoopData sample() {
  CoopData d;
  CoopSnip a;
  a.id = "1700000000000-0";
  a.image_path = "/home/u/Coop/active/1700000000000-0.png";
  a.thumb_path = "/home/u/Coop/active/1700000000000-0.thumb.png";
  a.source = "C:\\Apps\\code.exe";
  a.timestamp_ms = kBig;
  a.outcome = SnipOutcome::Delivered;
  a.method = CaptureMethod::Session;
  a.variant = "edited";
  a.pair_id = "1700000000000-1";
  d.waiting.push_back(a);
  CoopSnip t;
  t.id = "1700000000001-2";
  t.kind = SnipKind::Text;
  t.text_path = "/home/u/Coop/archive/x.txt";
  // Holds characters JSON must escape (quotes, a line feed, a tab, a control byte) next to two
  // that take several bytes in UTF-8.
  t.text_preview = "say \"hi\"\n\ttab \x01 \u00e9\U0001F600";
  // The largest value 32 bits can hold; one more is refused by the parser.
  t.char_count = 4294967295u;
  t.timestamp_ms = 3;
  // All 128 bits set, the largest time that can be stored.
  t.outcome_at_ms = ~u128(0);
  t.state = SnipState::Archived;
  t.outcome = SnipOutcome::Gathered;
  t.method = CaptureMethod::Text;
  d.archived.push_back(t);
  return d;
}

TEST(CoopIndexText, WritesTheExactLayout) {
  CoopData d;
  CoopSnip s;
  s.id = "5-0";
  s.image_path = "/c/a\\b.png";
  s.timestamp_ms = kBig;
  s.deleted_at_ms = 7;
  s.state = SnipState::Trashed;
  d.trashed.push_back(s);
  // Some absent fields are written as null (thumb_path, source, target, outcome_at_ms), while
  // text_path, text_preview, char_count, variant and pair_id are left out. An empty list stays on
  // one line, and no line feed follows the last brace.
  EXPECT_EQ(serialize_coop_index(d),
            "{\n"
            "  \"waiting\": [],\n"
            "  \"archived\": [],\n"
            "  \"trashed\": [\n"
            "    {\n"
            "      \"id\": \"5-0\",\n"
            "      \"kind\": \"image\",\n"
            "      \"image_path\": \"/c/a\\\\b.png\",\n"
            "      \"thumb_path\": null,\n"
            "      \"source\": null,\n"
            "      \"target\": null,\n"
            "      \"timestamp_ms\": 18446744073709551621,\n"
            "      \"outcome_at_ms\": null,\n"
            "      \"state\": \"trashed\",\n"
            "      \"deleted_at_ms\": 7,\n"
            "      \"outcome\": \"undeliverable\",\n"
            "      \"method\": \"fast\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The one-line form has the same fields in the same order as the file and differs only in
  // spacing.
  std::string compact;
  append_snip_json(compact, s);
  EXPECT_EQ(compact, R"({"id":"5-0","kind":"image","image_path":"/c/a\\b.png","thumb_path":null,)"
                     R"("source":null,"target":null,"timestamp_ms":18446744073709551621,)"
                     R"("outcome_at_ms":null,"state":"trashed","deleted_at_ms":7,)"
                     R"("outcome":"undeliverable","method":"fast"})");
}

TEST(CoopIndexText, RoundTripsToIdenticalBytes) {
  CoopData d = sample();
  std::string text = serialize_coop_index(d);
  Result<CoopData> back = parse_coop_index(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(back->waiting[0].timestamp_ms, kBig);
  EXPECT_EQ(*back->archived[0].outcome_at_ms, ~u128(0));
  // Loading and saving again without a change must give the same bytes, not merely an equal value.
  EXPECT_EQ(serialize_coop_index(*back), text);
}

// The text as it would be written with nothing kept from an earlier save.
std::string written_afresh(CoopData d) {
  // d is a parameter taken by value, so dropping the kept text here leaves the caller's records
  // with theirs. What comes back is therefore built from the fields alone and can serve as the
  // expected text.
  for (auto* list : {&d.archived, &d.trashed})
    for (CoopSnip& s : *list) s.written.text.reset();
  for (CoopSnip& s : d.waiting) s.written.text.reset();
  return serialize_coop_index(d);
}

struct Change {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  void (*apply)(CoopSnip&);
};

class CoopIndexKeptText : public ::testing::TestWithParam<Change> {};

// A save keeps each record's text; a later save must notice any change of
// any field, including those that keep the text's length or turn a missing
// value into an empty or zero one.
TEST_P(CoopIndexKeptText, AChangedFieldIsWrittenAnew) {
  CoopData d = sample();
  d.waiting[0].source = "C:\\Apps\\code-0123456789.exe";  // longer than one 16-byte block
  // The returned text is not needed. The call makes each record keep its text; without it there
  // would be no outdated text for the second save to notice.
  serialize_coop_index(d);
  // Taken after the first save and before the change, so it carries the kept text along with the
  // old field values.
  CoopData copy = d;
  // The same change is applied to an image entry and a text entry, so one case often covers both
  // directions. "char count missing to zero" gives the image entry a 0 and takes the count away
  // from the text entry.
  GetParam().apply(d.waiting[0]);
  GetParam().apply(d.archived[0]);
  // A change that left the data equal would pass the checks below without testing anything.
  ASSERT_NE(d, copy) << "the case changes nothing";
  EXPECT_EQ(serialize_coop_index(d), written_afresh(d));
  // The copy shared the kept text; it still writes what it holds.
  EXPECT_EQ(serialize_coop_index(copy), written_afresh(copy));
}

// A case should alter both sample entries in a way that shows in the written text. The preview of
// 17 letters is one byte longer than a 16-byte block, so its last byte falls in the second block.
const Change kChanges[] = {
    {"id's last byte", [](CoopSnip& s) { s.id.back() = 'x'; }},
    {"image path missing to empty",
     [](CoopSnip& s) {
       // An empty path is written as "" and a missing one as null, so the two must not be taken
       // for the same.
       s.image_path = s.image_path ? std::nullopt : std::optional<std::string>("");
     }},
    {"thumb path", [](CoopSnip& s) { s.thumb_path = "/t.png"; }},
    {"text path dropped",
     [](CoopSnip& s) {
       s.text_path.reset();
       // The image entry has no text path to drop, so its image path is set as well to make sure
       // that record changes too.
       s.image_path = "/i";
     }},
    {"preview byte past the first block",
     [](CoopSnip& s) { s.text_preview = std::string(17, 'a'); }},
    {"char count missing to zero",
     [](CoopSnip& s) { s.char_count = s.char_count ? std::nullopt : std::optional<uint32_t>(0); }},
    {"source's last byte", [](CoopSnip& s) { s.source = s.source ? *s.source + "!" : "!"; }},
    {"target", [](CoopSnip& s) { s.target = "editor"; }},
    {"timestamp's high bits", [](CoopSnip& s) { s.timestamp_ms ^= u128(1) << 70; }},
    {"outcome time",
     [](CoopSnip& s) {
       // The image entry goes from no time to 0, which must be written as 0 and not null. The text
       // entry loses the largest time.
       s.outcome_at_ms = s.outcome_at_ms ? std::nullopt : std::optional<u128>(0);
     }},
    {"state", [](CoopSnip& s) { s.state = SnipState::Trashed; }},
    {"deleted at zero", [](CoopSnip& s) { s.deleted_at_ms = 0; }},
    {"outcome", [](CoopSnip& s) { s.outcome = SnipOutcome::Unconfirmed; }},
    {"method", [](CoopSnip& s) { s.method = CaptureMethod::Window; }},
    {"kind",
     [](CoopSnip& s) { s.kind = s.kind == SnipKind::Text ? SnipKind::Image : SnipKind::Text; }},
    {"variant to empty", [](CoopSnip& s) { s.variant = ""; }},
    {"pair id",
     [](CoopSnip& s) { s.pair_id = s.pair_id ? std::nullopt : std::optional<std::string>("p"); }},
    {"two texts trade a byte",
     [](CoopSnip& s) {
       // The id gains a byte and the pair id loses one. For the image entry that is 15 + 15 bytes
       // before and 16 + 14 after, so a check that only saw the total length would miss it.
       s.id += "a";
       s.pair_id = s.pair_id ? s.pair_id->substr(1) : "";
     }},
};

INSTANTIATE_TEST_SUITE_P(Fields, CoopIndexKeptText, ::testing::ValuesIn(kChanges),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in a case's name,
                           // and these names contain spaces and apostrophes.
                           return tarvo::testing::case_name(info.param.name);
                         });

struct Rejected {
  const char* name;
  const char* doc;
  const char* message;  // part of the error
};

class CoopIndexRejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(CoopIndexRejects, WholeDocument) {
  Result<CoopData> r = parse_coop_index(GetParam().doc);
  // One bad field makes the whole document fail; the entries that could be read are not returned.
  ASSERT_FALSE(r) << GetParam().name;
  EXPECT_THAT(r.error(), HasSubstr(GetParam().message));
  EXPECT_THAT(r.error(), HasSubstr(" at line "));
}

// An entry with the three required fields, left open for more through the joining of adjacent
// string literals. The extra text has to begin with its own comma, as in ",\"x\":1"; commas inside
// a literal do not split the macro's arguments.
#define SNIP(extra) "{\"id\":\"1-0\",\"timestamp_ms\":1,\"state\":\"waiting\"" extra "}"
void PrintTo(const Rejected& c, std::ostream* os) {
  *os << c.name;
}

// The numbers sit right at the limits. 4294967296 is 2^32 and the long timestamp is 2^128, each
// the first value that doesn't fit its type. In the array form an entry needs at least 12 values,
// the twelfth being the state, and has at most 17: short_array stops at 11 and long_array has 18.
// Names are matched with their case, so "Delivered" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, CoopIndexRejects,
    ::testing::Values(
        Rejected{"duplicate_key", "{\"waiting\":[" SNIP(",\"id\":\"2-0\"") "]}",
                 "duplicate field `id`"},
        Rejected{"duplicate_list", R"({"waiting":[],"waiting":[]})", "duplicate field `waiting`"},
        Rejected{"duplicate_unknown", "{\"waiting\":[" SNIP(",\"x\":1,\"x\":2") "]}",
                 "duplicate field `x`"},
        Rejected{"text_after", "{\"waiting\":[]}\n x", "trailing characters at line 2 column 2"},
        Rejected{"second_value", "{\"waiting\":[]}{}", "trailing characters"},
        Rejected{"missing_id", R"({"waiting":[{"timestamp_ms":1,"state":"waiting"}]})",
                 "missing field `id`"},
        Rejected{"missing_timestamp", R"({"waiting":[{"id":"a","state":"waiting"}]})",
                 "missing field `timestamp_ms`"},
        Rejected{"missing_state", R"({"waiting":[{"id":"a","timestamp_ms":1}]})",
                 "missing field `state`"},
        Rejected{"missing_waiting", R"({"archived":[]})", "missing field `waiting`"},
        Rejected{"unknown_word", "{\"waiting\":[" SNIP(",\"outcome\":\"Delivered\"") "]}",
                 "unknown variant `Delivered`"},
        Rejected{"unknown_word_map", "{\"waiting\":[" SNIP(",\"kind\":{\"photo\":null}") "]}",
                 "unknown variant `photo`"},
        Rejected{"enum_map_value", "{\"waiting\":[" SNIP(",\"kind\":{\"text\":1}") "]}",
                 "expected unit variant"},
        Rejected{"null_defaulted", "{\"waiting\":[" SNIP(",\"method\":null") "]}",
                 "invalid type: null"},
        Rejected{"null_required", R"({"waiting":[{"id":null,"timestamp_ms":1,"state":"waiting"}]})",
                 "invalid type: null"},
        Rejected{"negative", R"({"waiting":[{"id":"a","timestamp_ms":-1,"state":"waiting"}]})",
                 "invalid value: integer `-1`"},
        Rejected{"fraction", R"({"waiting":[{"id":"a","timestamp_ms":1.0,"state":"waiting"}]})",
                 "floating point `1.0`"},
        Rejected{"u32_overflow", "{\"waiting\":[" SNIP(",\"char_count\":4294967296") "]}",
                 "out of range"},
        Rejected{
            "u128_overflow",
            R"({"waiting":[{"id":"a","timestamp_ms":340282366920938463463374607431768211456,"state":"waiting"}]})",
            "out of range"},
        Rejected{"short_array",
                 R"({"waiting":[["a","image",null,null,null,null,null,null,null,1,null]]})",
                 "invalid length 11"},
        Rejected{
            "long_array",
            R"({"waiting":[["a","image",null,null,null,null,null,null,null,1,null,"waiting",null,"delivered","fast",null,null,null]]})",
            "at most 17"},
        Rejected{"four_lists", R"([[],[],[],[]])", "at most 3"},
        Rejected{"no_lists", R"([])", "invalid length 0"},
        Rejected{"not_json", "{\"waiting\":[}", "expected value"},
        Rejected{"trailing_comma", R"({"waiting":[],})", "key must be a string"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef SNIP

TEST(CoopIndexText, AcceptsTheOtherForms) {
  struct Case {
    const char* doc;
    size_t waiting, archived, trashed;
  };
  // Forms that are accepted beside the one that is written: the three lists by position in an
  // array, an entry as an array of its values, an enum as an object with one key and null, unknown
  // keys with anything inside, and white space after the end. The archived and trashed lists may
  // be missing, but waiting may not.
  const Case cases[] = {
      {"{\"waiting\":[]}\r\n\t ", 0, 0, 0},
      {R"([[{"id":"a","timestamp_ms":1,"state":"waiting"}],[]])", 1, 0, 0},
      {R"({"zzz":{"deep":[1,{"x":null}]},"trashed":[],"waiting":[]})", 0, 0, 0},
      {R"({"waiting":[["a",{"text":null},null,null,"/t.txt","hi",2,null,null,9,null,{"waiting":null}]]})",
       1, 0, 0},
  };
  for (const Case& c : cases) {
    Result<CoopData> r = parse_coop_index(c.doc);
    ASSERT_TRUE(r) << c.doc << ": " << r.error();
    EXPECT_EQ(r->waiting.size(), c.waiting) << c.doc;
    EXPECT_EQ(r->archived.size(), c.archived) << c.doc;
  }
  // Defaults, nulls as absent, the array form's optional tail.
  Result<CoopData> r = parse_coop_index(
      R"({"waiting":[{"id":"a","timestamp_ms":1,"state":"waiting","text_path":null,"u":[]}],)"
      R"("archived":[["b",{"text":null},null,null,"/t.txt","hi",2,null,null,9,null,"archived"]]})");
  ASSERT_TRUE(r) << r.error();
  const CoopSnip& a = r->waiting[0];
  // These three fields are not in the document and get their defaults. A null in their place would
  // be an error, as the null_defaulted case shows, while for an optional field null means absent.
  EXPECT_EQ(a.kind, SnipKind::Image);
  EXPECT_EQ(a.outcome, SnipOutcome::Undeliverable);
  EXPECT_EQ(a.method, CaptureMethod::Fast);
  EXPECT_FALSE(a.text_path);
  // This array ends at the state, its twelfth value, so the five fields after it keep their
  // defaults.
  const CoopSnip& b = r->archived[0];
  EXPECT_EQ(b.kind, SnipKind::Text);
  EXPECT_EQ(*b.text_path, "/t.txt");
  EXPECT_EQ(*b.char_count, 2u);
  EXPECT_EQ(b.state, SnipState::Archived);
  EXPECT_EQ(b.outcome, SnipOutcome::Undeliverable);
  // Unknown fields are skipped on reading and not remembered, so the next save drops them.
  EXPECT_THAT(serialize_coop_index(*r), ::testing::Not(HasSubstr("\"u\"")));
}

TEST(CoopIndexText, ErrorsCarryLineAndColumn) {
  Result<CoopData> r =
      parse_coop_index("{\n  \"waiting\": [\n    {\"id\": \"a\", \"id\": \"b\"}\n");
  ASSERT_FALSE(r);
  // Both numbers count from 1: column 17 on the third line is the opening quote of the second
  // "id". The document is also cut short, but the duplicate is met first and is the error
  // reported.
  EXPECT_EQ(r.error(), "duplicate field `id` at line 3 column 17");
}

class CoopLoad : public CoopTest {};

TEST_F(CoopLoad, NoIndexStartsEmptyAndWritesNothing) {
  ::testing::internal::CaptureStdout();
  load_coop_index(app);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(data(), CoopData{});
  // A load must not even create the Coop folder when there is nothing to read.
  EXPECT_FALSE(fs::exists(root()));
}

class BadIndexTest : public CoopTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadIndexTest, IsKeptAsideAtTheFirstSave) {
  // Trailing text after the value, plain or behind a NUL byte.
  std::string bad = "{\"waiting\":[{\"id\":\"a\",\"timestamp_ms\":1,\"state\":\"waiting\"}]}";
  // The length 3 is given because a string built from the literal alone would end at the NUL and
  // be empty. A parser that stopped at the NUL would take this document as complete and miss what
  // follows.
  bad += std::string(GetParam()) == "nul" ? std::string("\0 x", 3) : std::string(" x");
  spit(index_path(), bad);
  ::testing::internal::CaptureStderr();
  load_coop_index(app);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              StartsWith("Coop: failed to parse index.json (starting empty): trailing characters"));
  EXPECT_EQ(data(), CoopData{});
  EXPECT_EQ(slurp(index_path()), bad);  // the load leaves it alone

  CoopData d;
  d.waiting.push_back(image_entry("2-0"));
  ::testing::internal::CaptureStderr();
  save_coop_index(root(), d);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("the unreadable index.json was kept as"));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(root()))
    if (e.path().filename().string().rfind("index.json.bad-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), bad);
  // The new index takes the usual name once the old file has been moved, and nothing from the bad
  // file is mixed into it.
  EXPECT_EQ(*parse_coop_index(slurp(index_path())), d);

  // Only the first save moves a file aside.
  save_coop_index(root(), d);
  size_t files = 0;
  // Two files are left, the index and the one kept aside. The active folder that image_entry made
  // is not a regular file and isn't counted.
  for (const auto& e : fs::directory_iterator(root())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

INSTANTIATE_TEST_SUITE_P(Trailing, BadIndexTest, ::testing::Values("text", "nul"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(CoopLoad, IndexThatIsNotUtf8IsAlsoKept) {
  // The byte 0xff can't occur anywhere in UTF-8, so the file is not valid text even though the
  // JSON before it is complete.
  spit(index_path(), "{\"waiting\":[]}\xff");
  ::testing::internal::CaptureStderr();
  load_coop_index(app);
  // Unlike a parse error, this case prints nothing while loading, so the file kept by the next
  // save is what shows that it was noticed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  save_coop_index(root(), CoopData{});
  ::testing::internal::GetCapturedStderr();
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(root()))
    aside += e.path().filename().string().rfind("index.json.bad-", 0) == 0;
  EXPECT_EQ(aside, 1u);
}

TEST_F(CoopLoad, RepairsMovedPathsInsideTheCoop) {
  CoopData d;
  // Stored under an old home; the files sit in the state's subfolder now.
  CoopSnip moved = image_entry("1-0");
  // image_entry has put real files into active; only the stored paths are changed to another home,
  // as if the folder had been moved.
  moved.image_path = "/old/home/Coop/active/1-0.png";
  moved.thumb_path = "/old/home/Coop/active/1-0.thumb.png";
  d.waiting.push_back(moved);
  // Archived, but its file is still in active: found in the other subfolders.
  CoopSnip stray = image_entry("2-0");  // files in active
  stray.state = SnipState::Archived;
  stray.image_path = "/old/home/Coop/archive/2-0.png";
  // With the thumbnail path removed, this entry has a single path to repair, which matters for the
  // count below.
  stray.thumb_path.reset();
  d.archived.push_back(stray);
  // Nothing of that name anywhere: kept as stored.
  CoopSnip lost;
  lost.id = "3-0";
  lost.image_path = "/old/home/Coop/trash/3-0.png";
  lost.state = SnipState::Trashed;
  d.trashed.push_back(lost);
  spit(index_path(), serialize_coop_index(d));

  ::testing::internal::CaptureStdout();
  load_coop_index(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The three are the image and the thumbnail of 1-0 and the image of 2-0. The path of 3-0 stays
  // as it was and isn't counted.
  EXPECT_THAT(out, HasSubstr("Coop: re-anchored 3 image paths to the current home\n"));
  EXPECT_THAT(out, HasSubstr("Coop: loaded 1 waiting from disk\n"));
  CoopData now = data();
  EXPECT_EQ(*now.waiting[0].image_path, (root() / "active/1-0.png").string());
  EXPECT_EQ(*now.waiting[0].thumb_path, (root() / "active/1-0.thumb.png").string());
  // The path is set to where the file was found. The file itself is not moved to archive, although
  // the entry is archived.
  EXPECT_EQ(*now.archived[0].image_path, (root() / "active/2-0.png").string());
  EXPECT_EQ(*now.trashed[0].image_path, "/old/home/Coop/trash/3-0.png");
  EXPECT_EQ(*parse_coop_index(slurp(index_path())), now);  // saved
}

TEST_F(CoopLoad, PathsOutsideTheCoopAreNotTrusted) {
  // An existing file outside the Coop is not adopted, even though it exists,
  // when a file of that name is inside; with none inside the path is kept
  // but never used.
  fs::path outside = dir.path() / "elsewhere" / "9-0.png";
  spit(outside, "x");
  CoopData d;
  CoopSnip s = image_entry("9-0");
  s.image_path = outside.string();
  // No file exists at this path, and it contains a "..". The image path above does name an
  // existing file, so the two cover different cases with the same expected result.
  s.thumb_path = (dir.path() / "elsewhere" / "../elsewhere/9-0.thumb.png").string();
  d.waiting.push_back(s);
  spit(index_path(), serialize_coop_index(d));
  ::testing::internal::CaptureStdout();
  load_coop_index(app);
  ::testing::internal::GetCapturedStdout();
  CoopData now = data();
  // Both paths end up at the files image_entry wrote in active, found there by their names.
  EXPECT_EQ(*now.waiting[0].image_path, (root() / "active/9-0.png").string());
  EXPECT_EQ(*now.waiting[0].thumb_path, (root() / "active/9-0.thumb.png").string());
}

TEST_F(CoopLoad, SavesAreAtomicAndLeaveNoTemporaryFile) {
  fs::create_directories(root());
  CoopData d = sample();
  save_coop_index(root(), d);
  // The file holds exactly the serialized text, with nothing added before or after it.
  EXPECT_EQ(slurp(index_path()), serialize_coop_index(d));
  for (const auto& e : fs::directory_iterator(root())) EXPECT_EQ(e.path().filename(), "index.json");
  // A save into a folder that is gone reports and keeps nothing half-written.
  ::testing::internal::CaptureStderr();
  // The save does not create the folder it is given, so the missing folder shows up as a write
  // error on stderr.
  save_coop_index(root() / "missing", d);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              StartsWith("Coop: failed to write index.json: "));
}

TEST_F(CoopLoad, ATemporaryLeftByACrashMidSaveGoesAtTheNextStart) {
  fs::create_directories(root());
  CoopData d = sample();
  save_coop_index(root(), d);
  // A half-written text under a temporary file's name. It must be deleted without being read, and
  // the complete index.json beside it is the one that gets loaded.
  spit(root() / "index.json.tmp-4242-3", "{\"waiting\": [");
  ::testing::internal::CaptureStdout();
  load_coop_index(app);
  ::testing::internal::GetCapturedStdout();
  // The sample's image files don't exist, yet its entries are loaded all the same.
  EXPECT_EQ(data().waiting.size(), d.waiting.size());
  for (const auto& e : fs::directory_iterator(root())) EXPECT_EQ(e.path().filename(), "index.json");
}

TEST_F(CoopLoad, CoopRootAndDirs) {
  // coop_root only works out the path; creating the folder and its three subfolders is left to
  // coop_dirs.
  EXPECT_EQ(*coop_root(app), root());
  EXPECT_FALSE(fs::exists(root()));
  ASSERT_TRUE(coop_dirs(app));
  for (const char* sub : {"active", "archive", "trash"})
    EXPECT_TRUE(fs::is_directory(root() / sub));
  // A file where the folder should be is the system's error.
  fs::remove_all(root());
  spit(root(), "not a folder");
  // The failure comes back as an error text in the Result, so a caller can report it without
  // catching an exception.
  Result<fs::path> r = coop_dirs(app);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace tarvo::coop
