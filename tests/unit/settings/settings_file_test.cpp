/*
 * Pins down the JSON form of the settings record and what loading and saving do to settings.json
 * on disk. Table rows give a text to parse_settings and compare either the whole record with
 * edited defaults or a piece of the error. The writer tests compare the text from
 * serialize_settings and feed it back to the parser. The file tests run load_settings and
 * save_settings against a temporary folder, and check the returned record together with the names
 * left in that folder and the messages printed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fake/fake_host.h"
#include "settings/settings.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace tarvo::settings {
namespace {

namespace fs = std::filesystem;

// One row of the parser table. The name becomes part of the gtest name, so it must be unique and
// hold only letters, digits and underscores. A lambda given as expect can't capture, since the
// field is a plain function pointer.
struct ParseCase {
  const char* name;
  std::string text;
  // Applied to the defaults to give the expected record; unused on error.
  void (*expect)(Settings&);
  const char* error;  // a piece of the expected description; null when it parses
};

// For rows whose record equals the defaults; on error rows it only fills the slot.
void same(Settings&) {}

// deep(2) gives {"x": [[]], "tray_icon": true}. The known key after the nesting shows that the
// parser found the end of the skipped value and read on. With 100000 levels, a parser that
// recursed per level would risk running out of stack.
std::string deep(size_t levels) {
  return "{\"x\": " + std::string(levels, '[') + std::string(levels, ']') +
         ", \"tray_icon\": true}";
}

class ParseSettingsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, ReadsOrRefuses) {
  const ParseCase& c = GetParam();
  Result<Settings> r = parse_settings(c.text);
  if (c.error == nullptr) {
    ASSERT_TRUE(r.ok()) << r.error();
    Settings want = default_settings();
    c.expect(want);
    // Comparing whole records also catches a row that changes a field it should have left alone.
    EXPECT_EQ(*r, want);
  } else {
    ASSERT_FALSE(r.ok());
    // A substring match, so a row can pin the message, the position or both.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// gtest finds this by argument-dependent lookup when it describes a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// Columns count bytes from 1 and point at the start of the offending token: in ["a", true] the t
// is column 7. At the end of the text they point one past the last byte. A repeated known field is
// refused, but a repeated unknown key such as theme is skipped, and so is Hotkey, because case
// counts. Integers must be written as plain digits in range: 7.0, 1e3 and -0 are refused, and
// 18446744073709551615 passes while one more fails. The record has 24 fields, so an array of 25 is
// one too long.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSettingsTest,
    ::testing::Values(
        ParseCase{"EmptyObject", "{}", same, nullptr}, ParseCase{"EmptyArray", "[]", same, nullptr},
        ParseCase{"WhiteSpaceAround", " \r\n\t{ }\n\n ", same, nullptr},
        ParseCase{"EmptyText", "", same, "EOF while parsing a value at line 1 column 1"},
        ParseCase{"OnlyWhiteSpace", "  \n ", same, "EOF while parsing a value at line 2 column 2"},
        ParseCase{"StringAtTop", "\"x\"", same, "expected struct Settings at line 1 column 1"},
        ParseCase{"NullAtTop", "null", same, "invalid type: null, expected struct Settings"},
        ParseCase{"ArrayOfThree", R"(["a", "b", "c"])",
                  [](Settings& s) {
                    // An array fills the fields in file order, and those past its end keep their
                    // defaults.
                    s.hotkey = "a";
                    s.fullscreen_hotkey = "b";
                    s.window_hotkey = "c";
                  },
                  nullptr},
        ParseCase{"ArrayWrongType", R"(["a", true])", same,
                  "invalid type: boolean `true`, expected a string at line 1 column 7"},
        ParseCase{"ArrayOf25",
                  R"(["a","b","c","d","e",true,"x1","alt",true,false,true,10,{},false,7,)"
                  R"("right","bottom",true,"coach",false,0,false,false,false,1])",
                  same, "invalid length 25"},
        ParseCase{"UnknownKeysSkipped",
                  R"({"theme": {"a": [1, -2.5e3, {"b": null}], "c": "\u00e9"}, "theme": 1,)"
                  R"( "Hotkey": "X", "grab_hotkey": "Alt+G"})",
                  [](Settings& s) { s.grab_hotkey = "Alt+G"; }, nullptr},
        ParseCase{"UnknownValueStillChecked", R"({"theme": [1, 2,]})", same, "trailing comma"},
        ParseCase{"DuplicateField", "{\"hotkey\": \"A\",\n \"hotkey\": \"A\"}", same,
                  "duplicate field `hotkey` at line 2 column 2"},
        ParseCase{"RetentionNegative", R"({"retention_days": -1})", same,
                  "invalid value: integer `-1`, expected u64"},
        ParseCase{"RetentionMinusZero", R"({"retention_days": -0})", same, "expected u64"},
        ParseCase{"RetentionFraction", R"({"retention_days": 7.0})", same,
                  "invalid type: floating point `7.0`, expected u64"},
        ParseCase{"RetentionExponent", R"({"retention_days": 1e3})", same, "expected u64"},
        ParseCase{"RetentionString", R"({"retention_days": "7"})", same,
                  "invalid type: string \"7\", expected u64"},
        ParseCase{"RetentionOutsideDialKept", R"({"retention_days": 0, "tip_level": "loud"})",
                  [](Settings& s) {
                    // Parsing checks the type, not the meaning, so both values are stored as read.
                    s.retention_days = 0;
                    s.tip_level = "loud";
                  },
                  nullptr},
        ParseCase{"U64Max", R"({"smart_clear_minutes": 18446744073709551615})",
                  [](Settings& s) { s.smart_clear_minutes = UINT64_MAX; }, nullptr},
        ParseCase{"U64Overflow", R"({"smart_clear_minutes": 18446744073709551616})", same,
                  "expected u64"},
        ParseCase{"U32Max", R"({"coach_clean_deliveries": 4294967295})",
                  [](Settings& s) { s.coach_clean_deliveries = UINT32_MAX; }, nullptr},
        ParseCase{"U32Overflow", R"({"coach_clean_deliveries": 4294967296})", same,
                  "invalid value: integer `4294967296`, expected u32"},
        ParseCase{"BoolNull", "{\n  \"mb4_enabled\": null\n}", same,
                  "expected a boolean at line 2 column 18"},
        ParseCase{"BoolOne", R"({"mb4_enabled": 1})", same, "invalid type: integer `1`"},
        ParseCase{"TextNull", R"({"hotkey": null})", same, "expected a string"},
        ParseCase{"TrailingObject", "{}{}", same, "trailing characters at line 1 column 3"},
        ParseCase{"TrailingComment", "{} // note", same, "trailing characters"},
        ParseCase{"Comment", "{/* c */}", same, "key must be a string"},
        ParseCase{"TrailingCommaInRecord", R"({"hotkey": "A",})", same, "trailing comma"},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{}", same, "at line 1 column 1"},
        ParseCase{"DestinationsLastWins",
                  R"({"destinations": {"code.exe": "never", "b.exe": "ask", "code.exe": "smart"}})",
                  [](Settings& s) {
                    // Inside the map a repeated key is no error, unlike a repeated field: code.exe
                    // is first never, then smart, and smart stays.
                    s.destinations = {{"b.exe", "ask"}, {"code.exe", "smart"}};
                  },
                  nullptr},
        ParseCase{"DestinationsValueNotText", R"({"destinations": {"a.exe": 1}})", same,
                  "expected a string"},
        ParseCase{"DestinationsNotAMap", R"({"destinations": []})", same, "expected a map"},
        ParseCase{"Escapes", R"({"hotkey": "\u00e9\ud83d\ude00\n\"\\\/"})",
                  [](Settings& s) { s.hotkey = "\xC3\xA9\xF0\x9F\x98\x80\n\"\\/"; }, nullptr},
        ParseCase{"LoneSurrogate", R"({"hotkey": "\ud83d"})", same, "lone leading surrogate"},
        ParseCase{"RawControlCharacter", "{\"hotkey\": \"a\tb\"}", same, "control character"},
        ParseCase{"LeadingZero", R"({"retention_days": 07})", same, "invalid number"},
        ParseCase{"NotUtf8", "{\"hotkey\": \"\xFF\"}", same, "invalid UTF-8 at line 1 column 13"},
        ParseCase{"DeepUnknownValue", deep(100000), [](Settings& s) { s.tray_icon = true; },
                  nullptr},
        ParseCase{"DeepUnclosed", "{\"x\": " + std::string(100000, '['), same,
                  "EOF while parsing"}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// Compared byte for byte, so key order, the two-space indent and the lack of a final newline all
// count. The same order gives the positions when a record is read from an array. A new field needs
// its line here, and the ArrayOf25 row then needs another element.
constexpr const char* kDefaultsFile = R"({
  "hotkey": "CommandOrControl+Space",
  "fullscreen_hotkey": "CommandOrControl+Shift+Space",
  "window_hotkey": "CommandOrControl+Alt+W",
  "grab_hotkey": "Alt+C",
  "deliver_next_hotkey": "Alt+V",
  "mb4_enabled": true,
  "mouse_button": "x1",
  "fast_modifier": "alt",
  "fast_modifier_enabled": true,
  "seen_welcome": false,
  "smart_clear": true,
  "smart_clear_minutes": 10,
  "destinations": {},
  "pin_on_top": false,
  "retention_days": 7,
  "perch_side": "right",
  "perch_vertical": "bottom",
  "session_pointer": true,
  "tip_level": "coach",
  "context_stamp": false,
  "coach_clean_deliveries": 0,
  "coach_asked": false,
  "tray_icon": false,
  "fullscreen_all_monitors": false
})";

TEST(SettingsWriter, WritesTheDefaultsInFileOrder) {
  Result<std::string> text = serialize_settings(default_settings());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kDefaultsFile);
}

TEST(SettingsWriter, DestinationsSpanLinesInByteOrder) {
  Settings s;
  // Given in the opposite order to the one expected: Z is byte 0x5A and c is 0x63, so Zed.exe is
  // written first.
  s.destinations = {{"code.exe", "smart"}, {"Zed.exe", "never"}};
  Result<std::string> text = serialize_settings(s);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("  \"smart_clear_minutes\": 10,\n"
                       "  \"destinations\": {\n"
                       "    \"Zed.exe\": \"never\",\n"
                       "    \"code.exe\": \"smart\"\n"
                       "  },\n"
                       "  \"pin_on_top\": false,\n"),
            std::string::npos)
      << *text;
}

// The values differ from the defaults in kDefaultsFile, so a field that the writer or the parser
// forgot would come back as its default and fail the comparison.
TEST(SettingsWriter, RoundTripsEveryField) {
  Settings s;
  s.hotkey = "Alt+\"Q\"\\";
  s.fullscreen_hotkey = "Shift+\x01";
  s.window_hotkey = "Ctrl+\xC3\xA9";
  s.grab_hotkey = "";
  s.deliver_next_hotkey = "line\nbreak";
  s.mb4_enabled = false;
  s.mouse_button = "middle";
  s.fast_modifier = "ctrl+shift";
  s.fast_modifier_enabled = false;
  s.seen_welcome = true;
  s.smart_clear = false;
  // A double can't hold this number exactly, so a conversion through one would show here.
  s.smart_clear_minutes = UINT64_MAX;
  s.destinations = {{"code.exe", "smart"}, {"\xE2\x82\xAC.exe", "never"}};
  s.pin_on_top = true;
  s.retention_days = 30;
  s.perch_side = "left";
  s.perch_vertical = "top";
  s.session_pointer = false;
  s.tip_level = "minimal";
  s.context_stamp = true;
  s.coach_clean_deliveries = UINT32_MAX;
  s.coach_asked = true;
  s.tray_icon = true;
  s.fullscreen_all_monitors = true;
  Result<std::string> text = serialize_settings(s);
  ASSERT_TRUE(text.ok());
  // JSON doesn't allow a raw control character inside a string, so byte 0x01 has to be written as
  // an escape.
  EXPECT_NE(text->find("\"Shift+\\u0001\""), std::string::npos);
  EXPECT_NE(text->find("\"Ctrl+\xC3\xA9\""), std::string::npos);  // non-ASCII as its bytes
  Result<Settings> back = parse_settings(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsWriter, RefusesTextThatIsNotUtf8) {
  Settings s;
  // The byte 0xFF never occurs in UTF-8. Writing it out would give a file that the parser refuses,
  // as the NotUtf8 row shows.
  s.hotkey = "\xFF";
  EXPECT_FALSE(serialize_settings(s).ok());
}

// Runs the load and save code on a folder of its own. The members depend on their order: fake is
// built on dir, and app on fake. The settings folder isn't made here, so a test can start without
// it; write() creates it when needed.
class SettingsFileTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};
  fs::path folder = dir.path() / "local" / "com.tarvo.desktop";
  fs::path file = folder / "settings.json";

  void write(const std::string& text) {
    fs::create_directories(folder);
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete before a load reads it.
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string read() {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // Directory order is unspecified. Sorted, settings.json comes before longer names that begin
    // with it, which lets tests use fixed indexes.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SettingsFileTest, NoFileGivesDefaultsAndWritesNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(app), default_settings());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The load creates the folder even though it writes no file.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(file));
}

struct DamagedCase {
  const char* name;
  std::string text;
  void (*expect)(Settings&);  // applied to the defaults: what is kept
};

void keeps_never_rule(Settings& s) {
  s.seen_welcome = true;
  s.destinations = {{"mousepad", "never"}};
}

void keeps_first_hotkey(Settings& s) {
  s.hotkey = "Alt+Q";
}

// Must stay above kDamaged, which appends to it during start-up: within one source file such
// objects are initialized in order of definition.
const std::string kValidFile =
    "{\n  \"seen_welcome\": true,\n  \"destinations\": {\n    \"mousepad\": \"never\"\n  }\n}";

// What was read before the first error is kept and the rest falls back to defaults. In
// wrong_type_after_the_rule, pin_on_top is true in the text but comes after the bad tray_icon, so
// false is expected. In the cut-short row the half-read gedit entry is dropped while mousepad
// stays.
const DamagedCase kDamaged[] = {
    {"stray_brace_after_a_valid_file", kValidFile + "}", keeps_never_rule},
    {"cut_short_after_a_whole_map_entry",
     "{\"seen_welcome\": true, \"destinations\": {\"mousepad\": \"never\", \"gedit\": \"al",
     keeps_never_rule},
    {"wrong_type_after_the_rule",
     "{\"seen_welcome\": true, \"destinations\": {\"mousepad\": \"never\"}, \"tray_icon\": 1, "
     "\"pin_on_top\": true}",
     keeps_never_rule},
    {"not_utf8_after_the_rule",
     "{\"seen_welcome\": true, \"destinations\": {\"mousepad\": \"never\"}, \"hotkey\": \"\xC3\x28\"}",
     keeps_never_rule},
    {"field_given_twice_keeps_the_first", "{\"hotkey\": \"Alt+Q\", \"hotkey\": \"Alt+W\"}",
     keeps_first_hotkey},
    {"not_a_record", "\"settings\"", same},
};

// Takes WithParamInterface because SettingsFileTest already derives from Test; TestWithParam would
// bring in a second Test base.
class DamagedSettingsTest : public SettingsFileTest,
                            public ::testing::WithParamInterface<DamagedCase> {};

// A damaged file keeps what it still says (a Never rule above all), goes
// aside untouched, is replaced by what was kept, and the user is told.
TEST_P(DamagedSettingsTest, KeepsWhatItCanSetsTheFileAsideAndSaysSo) {
  const DamagedCase& c = GetParam();
  write(c.text);
  Settings expected = default_settings();
  c.expect(expected);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(app), expected);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tarvo: settings.json unreadable ("), std::string::npos) << err;

  std::vector<std::string> names = folder_entries();
  // Exactly the new file and the old one set aside; a forgotten temporary would make three. It
  // asserts because names[1] is used below.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "settings.json");
  // Finding the prefix at position 0 means the name starts with it; what follows is left open.
  ASSERT_EQ(names[1].rfind("settings.json.bad-", 0), 0u) << names[1];
  std::ifstream in(folder / names[1], std::ios::binary);
  std::stringstream old;
  old << in.rdbuf();
  EXPECT_EQ(old.str(), c.text);
  EXPECT_EQ(load_settings(app), expected);  // the next start reads the same

  ::testing::internal::CaptureStdout();
  // The note has to appear while the fake clock moves on, since stdout is captured only from here
  // and not during the load.
  fake.clock.advance(3000);
  std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("Tarvo note: <span class=\"bad\">Tarvo couldn\u2019t read its settings file ("),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("The old file is kept as " + names[1] + " in Tarvo\u2019s data folder"),
            std::string::npos)
      << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsTest, ::testing::ValuesIn(kDamaged),
    [](const ::testing::TestParamInfo<DamagedCase>& i) { return std::string(i.param.name); });

TEST_F(SettingsFileTest, LoadsWhatItSaved) {
  write("{\"theme\": \"dark\", \"tip_level\": \"hints\"}");
  Settings s = load_settings(app);
  EXPECT_EQ(s.tip_level, "hints");
  s.perch_side = "left";
  save_settings(app, s);
  EXPECT_EQ(read().find("theme"), std::string::npos);  // unknown keys are not written back
  EXPECT_EQ(load_settings(app), s);
  // A single entry shows that the unknown key didn't count as damage, which would have left a
  // .bad- file.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, FailedSaveKeepsThePreviousFileAndLeavesNoTemporary) {
  write("previous");
  // A non-empty folder in the file's place: nothing can be renamed over it.
  fs::remove(file);
  fs::create_directories(file / "inside");
  ::testing::internal::CaptureStderr();
  save_settings(app, default_settings());
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("Tarvo: failed to save settings.json: ", 0), 0u) << out;
  // The blocking folder is itself named settings.json, so a second entry would be a leftover
  // temporary.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});

  // A folder in its place gives the defaults, said once, and stays.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(app), default_settings());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarvo: " + file.string() +
                " is not a regular file; using defaults and leaving it as it is\n");
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

// Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
// here. A load that did so would hang the test instead of failing an expectation.
TEST_F(SettingsFileTest, AFifoInItsPlaceIsRefusedWithoutBlockingTheStart) {
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(app), default_settings());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarvo: " + file.string() +
                " is not a regular file; using defaults and leaving it as it is\n");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
}

TEST_F(SettingsFileTest, TemporariesLeftByACrashMidSaveGoAtTheNextStart) {
  write("{\"tip_level\": \"hints\"}");
  // Broken JSON on purpose: the value must come from settings.json, and this file must go without
  // being set aside as damaged.
  std::ofstream(folder / "settings.json.tmp-4242-0") << "{\"tip_l";
  EXPECT_EQ(load_settings(app).tip_level, "hints");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, FolderThatCannotBeMadeIsReportedAtTheSave) {
  fs::create_directories(dir.path() / "local");
  // A plain file under the folder's name makes creating the folder fail, so the save can't write
  // anything below it.
  std::ofstream(dir.path() / "local" / "com.tarvo.desktop") << "a file, not a folder";
  ::testing::internal::CaptureStderr();
  save_settings(app, default_settings());
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("Tarvo: failed to save settings.json: ", 0), 0u) << out;
  EXPECT_EQ(load_settings(app), default_settings());
}

}  // namespace
}  // namespace tarvo::settings
