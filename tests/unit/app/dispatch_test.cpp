/*
 * Sends commands through dispatch_command by way of a fake host and compares the JSON answer or
 * the rejection text word for word. A handler binds an App and a command table; a call then names
 * a window, a command and its argument JSON, which is decoded by the declared types before the
 * body runs. Small tables built here cover decoding, late answers and key order, while the web_log
 * tests use the real command_table(). The handlers hold references to the App and the table, so
 * both must live as long as calls are made.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include "app/web_log.h"
#include "platform/fake/fake_host.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

// A test-only table with one command per argument type, plus one with several.
CommandTable test_table(std::vector<std::string>* seen) {
  // The bodies keep the raw pointer, so the vector behind seen must outlive the returned table.
  CommandTable t;
  // Makes a body that records its command name and answers with its decoded arguments as a JSON
  // array. Only the name pointer is captured, which works because the callers below pass string
  // literals.
  auto echo = [seen](const char* name) {
    return [seen, name](App&, const Args& a) -> Answer {
      seen->push_back(name);
      Json out = Json::array();
      // Arguments come out in declared order, whatever their order in the call. An optional one
      // that is absent shows up as null, so take_opt with only marks given answers [[],null,null].
      for (size_t i = 0; i < a.size(); ++i) out.push_back(a.raw(i));
      return out;
    };
  };
  t.add({"take_u32", {{"x", ArgType::U32}}, echo("take_u32")});
  t.add({"take_i32", {{"height", ArgType::I32}}, echo("take_i32")});
  t.add({"take_u64", {{"days", ArgType::U64}}, echo("take_u64")});
  t.add({"take_bool", {{"enabled", ArgType::Bool}}, echo("take_bool")});
  t.add({"take_strings", {{"ids", ArgType::StringList}}, echo("take_strings")});
  // One required list followed by two optional values, so a single row can show absent, null and
  // present optionals side by side.
  t.add({"take_opt",
         {{"marks", ArgType::MarkList}, {"stamp", ArgType::OptBool}, {"dest", ArgType::OptString}},
         echo("take_opt")});
  // Several required arguments, two of which can be bad at once, to show which one the error
  // names.
  t.add({"set_hotkey",
         {{"ctrl", ArgType::Bool},
          {"alt", ArgType::Bool},
          {"shift", ArgType::Bool},
          {"meta", ArgType::Bool},
          {"code", ArgType::String}},
         echo("set_hotkey")});
  // The key is in camel case, and the table below shows that drop_coaching does not stand in for
  // it.
  t.add({"coach_answer", {{"dropCoaching", ArgType::Bool}}, echo("coach_answer")});
  // Decoding succeeds here and the body itself fails; its error text must reach the caller
  // unchanged, without the "invalid args" prefix.
  t.add({"fails", {}, [](App&, const Args&) -> Answer { return err("nothing held by the pen"); }});
  return t;
}

// One call and its outcome. The name and args go to the host as they stand, so args must be the
// JSON text a page would send, malformed values included.
struct Case {
  const char* name;
  const char* args;
  bool resolves;
  // Compared in full, so a change in an error's wording or in number formatting fails the row.
  const char* expect;  // the answer's JSON, or the rejection text
};

// Member order matters: fake is built from dir's path, app from fake's platform, and table keeps
// the address of seen. Moving a member above one it depends on would use an object that is not yet
// constructed.
class DispatchTest : public ::testing::TestWithParam<Case> {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
  std::vector<std::string> seen;
  CommandTable table = test_table(&seen);

  void SetUp() override {
    // The table is passed by reference at each call, and the call is moved on since the handler
    // owns its copy.
    fake.host.set_command_handler(
        [this](platform::CommandCall c) { return dispatch_command(app, table, std::move(c)); });
  }
};

TEST_P(DispatchTest, DecodesOrRejects) {
  const Case& c = GetParam();
  auto a = fake.host.call("coop", c.name, c.args);
  // Checked first because resolved, json and error say nothing about a call that is still open.
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.resolved, c.resolves) << a.error << a.json;
  EXPECT_EQ(c.resolves ? a.json : a.error, c.expect);
  // A rejected call never reaches the body.
  if (!c.resolves) {
    // The "fails" row passes this as well: its body runs but does not write to seen.
    EXPECT_TRUE(seen.empty());
  }
}

// GoogleTest finds this overload by the parameter's type and prints a row with it. The arguments
// are included because many rows share a command name and would otherwise look alike.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " " << c.args << (c.resolves ? "" : " refused");
}

// Integer rows sit on both sides of a limit: 4294967295 is the largest u32, and 4294967296 is
// refused. 18446744073709551616 is one past the largest u64, so the parser has already turned it
// into a floating point number and the error reports a wrong type instead of a wrong value. 1e3 is
// refused in the same way, although its value is whole: the way a number is written decides its
// type.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        Case{"take_u32", R"({"x":0})", true, "[0]"},
        Case{"take_u32", R"({"x":4294967295})", true, "[4294967295]"},
        Case{"take_u32", R"({"x":4294967296})", false,
             "invalid args `x` for command `take_u32`: invalid value: integer `4294967296`, "
             "expected u32"},
        Case{"take_u32", R"({"x":-1})", false,
             "invalid args `x` for command `take_u32`: invalid value: integer `-1`, expected u32"},
        Case{"take_i32", R"({"height":-2147483648})", true, "[-2147483648]"},
        Case{"take_i32", R"({"height":2147483647})", true, "[2147483647]"},
        Case{"take_i32", R"({"height":2147483648})", false,
             "invalid args `height` for command `take_i32`: invalid value: integer `2147483648`, "
             "expected i32"},
        Case{"take_i32", R"({"height":-2147483649})", false,
             "invalid args `height` for command `take_i32`: invalid value: integer "
             "`-2147483649`, expected i32"},
        Case{"take_u64", R"({"days":18446744073709551615})", true, "[18446744073709551615]"},
        Case{"take_u64", R"({"days":18446744073709551616})", false,
             "invalid args `days` for command `take_u64`: invalid type: floating point "
             "`1.8446744073709552e+19`, expected u64"},
        Case{"take_u64", R"({"days":-3})", false,
             "invalid args `days` for command `take_u64`: invalid value: integer `-3`, expected "
             "u64"},
        Case{"take_u64", R"({"days":2.5})", false,
             "invalid args `days` for command `take_u64`: invalid type: floating point `2.5`, "
             "expected u64"},
        Case{"take_u64", R"({"days":1e3})", false,
             "invalid args `days` for command `take_u64`: invalid type: floating point "
             "`1000.0`, expected u64"},
        Case{"take_u64", R"({"days":"7"})", false,
             "invalid args `days` for command `take_u64`: invalid type: string \"7\", expected "
             "u64"},
        Case{"take_u64", R"({"days":7})", true, "[7]"},
        Case{"take_bool", R"({"enabled":null})", false,
             "invalid args `enabled` for command `take_bool`: invalid type: null, expected a "
             "boolean"},
        Case{"take_bool", R"({})", false,
             "invalid args `enabled` for command `take_bool`: command take_bool missing "
             "required key enabled"},
        Case{"take_strings", R"({"ids":["a","b"]})", true, R"([["a","b"]])"},
        Case{"take_strings", R"({"ids":["a",1]})", false,
             "invalid args `ids` for command `take_strings`: invalid type: integer `1`, expected "
             "a string"},
        Case{"take_opt", R"({"marks":[]})", true, "[[],null,null]"},
        Case{"take_opt", R"({"marks":[],"stamp":null,"dest":"archive"})", true,
             R"([[],null,"archive"])"},
        Case{"take_opt", R"({"marks":[],"stamp":"yes"})", false,
             "invalid args `stamp` for command `take_opt`: invalid type: string \"yes\", "
             "expected a boolean"},
        // Every mark is checked, not only the list.
        Case{"take_opt",
             R"({"marks":[{"w":3,"pts":[[1,2],[3.5,4]],"color":"#D94f3d","fill":false},)"
             R"({"w":1.5,"pts":[],"fill":true}]})",
             true,
             R"([[{"w":3,"pts":[[1,2],[3.5,4]],"color":"#D94f3d","fill":false},)"
             R"({"w":1.5,"pts":[],"fill":true}],null,null])"},
        Case{"take_opt", R"({"marks":[{"w":3,"pts":[],"fill":false},1]})", false,
             "invalid args `marks` for command `take_opt`: invalid type: integer `1`, expected "
             "struct Mark"},
        Case{"take_opt", R"({"marks":[{"pts":[],"fill":false}]})", false,
             "invalid args `marks` for command `take_opt`: missing field `w`"},
        Case{"take_opt", R"({"marks":[{"w":"3","pts":[],"fill":false}]})", false,
             "invalid args `marks` for command `take_opt`: invalid type: string \"3\", expected "
             "f64"},
        Case{"take_opt", R"({"marks":[{"w":3,"pts":[[1,2],[3]],"fill":false}]})", false,
             "invalid args `marks` for command `take_opt`: invalid length 1, expected a point "
             "[x, y]"},
        Case{"take_opt", R"({"marks":[{"w":3,"pts":[[1,"2"]],"fill":false}]})", false,
             "invalid args `marks` for command `take_opt`: invalid type: string \"2\", expected "
             "f64"},
        // An ink that does not parse draws in the default ink; colour and fill
        // may be left out, and a mark may come as an array.
        Case{"take_opt", R"({"marks":[{"w":3,"pts":[],"color":"red"},[2,[[1,2]]]]})", true,
             R"([[{"w":3,"pts":[],"color":"red"},[2,[[1,2]]]],null,null])"},
        Case{"take_opt", R"({"marks":[{"w":3,"pts":[],"fill":1}]})", false,
             "invalid args `marks` for command `take_opt`: invalid type: integer `1`, expected "
             "a boolean"},
        Case{"take_opt", R"({"marks":[[3]]})", false,
             "invalid args `marks` for command `take_opt`: invalid length 1, expected struct "
             "Mark with 2 to 4 elements"},
        // The first bad argument wins; the later ones are not looked at.
        Case{"set_hotkey", R"({"alt":1,"shift":false,"meta":false,"code":5})", false,
             "invalid args `ctrl` for command `set_hotkey`: command set_hotkey missing required "
             "key ctrl"},
        Case{"set_hotkey", R"({"ctrl":true,"alt":1,"code":5})", false,
             "invalid args `alt` for command `set_hotkey`: invalid type: integer `1`, expected a "
             "boolean"},
        // Undeclared keys are ignored.
        Case{"take_bool", R"({"enabled":true,"extra":[1,2]})", true, "[true]"},
        Case{"coach_answer", R"({"drop_coaching":true})", false,
             "invalid args `dropCoaching` for command `coach_answer`: command coach_answer "
             "missing required key dropCoaching"},
        Case{"fails", "{}", false, "nothing held by the pen"},
        // Names match byte for byte.
        Case{"Take_bool", R"({"enabled":true})", false, "command Take_bool not found"},
        Case{"take_bool ", R"({"enabled":true})", false, "command take_bool  not found"},
        Case{"takebool", R"({"enabled":true})", false, "command takebool not found"}),
    tarvo::testing::ByPrintedCase());

// Follows one asynchronous command from the call to its late answer, with a second command
// answered in between.
TEST(DispatchAsync, AnswersLaterWhileOtherCallsAreAnswered) {
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
  std::shared_ptr<platform::Reply> pending;
  int bodies = 0;
  CommandTable t;
  // An async body returns nothing and gets a shared reply instead, which it may keep and resolve
  // after it has returned.
  t.add(CommandRow::async("slow", {{"marks", ArgType::MarkList}},
                          [&](App&, const Args& a, std::shared_ptr<platform::Reply> r) {
                            ++bodies;
                            EXPECT_TRUE(a.raw(0).is_array());
                            // Keeping the reply alive outside the body leaves the call open until
                            // the test resolves it.
                            pending = std::move(r);
                          }));
  t.add({"quick", {}, [](App&, const Args&) -> Answer { return Json(1); }});
  fake.host.set_command_handler(
      [&](platform::CommandCall c) { return dispatch_command(app, t, std::move(c)); });

  // The call is taken at once and decoded in its task, not before.
  auto slow = fake.host.call_async("overlay", "slow", R"({"marks":[]})");
  EXPECT_TRUE(fake.log.contains("task"));
  // The body has not run yet, although the log already shows its task.
  EXPECT_EQ(bodies, 0);
  // This call is answered while slow is open. By the time it returns, the queued task has run too,
  // which is why pending is set on the next line.
  EXPECT_EQ(fake.host.call("overlay", "quick").json, "1");
  ASSERT_TRUE(pending);
  // The body ran but only stored the reply, so the caller still has no answer.
  EXPECT_FALSE(slow->answer().answered);
  // resolve takes JSON text, and the caller receives the same text.
  pending->resolve("null");
  EXPECT_TRUE(slow->answer().resolved);
  EXPECT_EQ(slow->answer().json, "null");

  // A bad argument is rejected by the task, and the body never runs.
  auto bad = fake.host.call("overlay", "slow", R"({"marks":{}})");
  EXPECT_FALSE(bad.resolved);
  EXPECT_EQ(bad.error,
            "invalid args `marks` for command `slow`: invalid type: a map, expected a sequence");
  // Still 1 from the first call: the rejected one did not add to it.
  EXPECT_EQ(bodies, 1);
}

// JSON escapes are UTF-16 units, and half of a surrogate pair has no UTF-8 form. Such a half must
// be replaced by U+FFFD, the bytes EF BF BD, instead of making the whole call fail to parse.
TEST(WebLog, ALoneSurrogateIsPrintedAsAReplacementCharacter) {
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
  fake.host.set_command_handler([&](platform::CommandCall c) {
    return dispatch_command(app, command_table(), std::move(c));
  });
  struct {
    const char* args;
    const char* printed;
  } cases[] = {
      {R"({"msg":"cut \ud83d"})", "cut \xef\xbf\xbd"},  // a slice through an emoji
      {R"({"msg":"\uDE00 low"})", "\xef\xbf\xbd low"},  // the other half alone
      {R"({"msg":"\ud83d\ud83d\ude00"})", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"({"msg":"text \\ud83d"})", "text \\ud83d"},  // an escaped backslash
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    // Capture surrounds just this call, so the exact comparison below also rules out extra output.
    auto a = fake.host.call("overlay", "web_log", c.args);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(a.resolved) << c.args << ": " << a.error;
    EXPECT_EQ(out, std::string("Tarvo web: ") + c.printed + "\n") << c.args;
  }
}

// The keys are written out of alphabetical order at both levels. A sorting JSON type would put
// alpha before zeta and b before y, and the text comparison would fail.
TEST(Answers, KeepTheKeyOrderTheBodyWrote) {
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
  CommandTable t;
  t.add({"ordered", {}, [](App&, const Args&) -> Answer {
           return Json{{"zeta", 1}, {"alpha", Json{{"y", 2}, {"b", 3}}}, {"mid", true}};
         }});
  fake.host.set_command_handler(
      [&](platform::CommandCall c) { return dispatch_command(app, t, std::move(c)); });
  EXPECT_EQ(fake.host.call("overlay", "ordered").json,
            R"({"zeta":1,"alpha":{"y":2,"b":3},"mid":true})");
}

TEST(WebLog, KeepsLineBreaksAndTabsButDropsOtherControls) {
  EXPECT_EQ(strip_control_chars("a\nb\tc"), "a\nb\tc");
  // Escape, bell and carriage return are removed, but the printable rest of the terminal sequence,
  // "[2J", stays.
  EXPECT_EQ(strip_control_chars("\x1b[2Jred\x07\r"), "[2Jred");
  // C2 9B is U+009B, a control character of two bytes, and both bytes go; C2 A0, the no-break
  // space just past that range, stays. The literal is split because "\x9b31" would be read as one
  // longer hex escape.
  EXPECT_EQ(strip_control_chars("x\xc2\x9b"
                                "31m\xc2\xa0y"),
            "x31m\xc2\xa0y");
  // The check mark's middle byte is 9C, a value that is a control code as a character but not
  // inside a longer sequence. Filtering byte by byte would break it.
  EXPECT_EQ(strip_control_chars("h\xc3\xa9llo \xe2\x9c\x93"), "h\xc3\xa9llo \xe2\x9c\x93");
}

TEST(WebLog, TheRealTableHasItAndPrintsTheWholeMessage) {
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
  fake.host.set_command_handler([&](platform::CommandCall c) {
    return dispatch_command(app, command_table(), std::move(c));
  });
  // Long enough to show a length limit, since the printed line must hold all 10000 characters.
  std::string msg(10000, 'x');
  ::testing::internal::CaptureStdout();
  auto a = fake.host.call("overlay", "web_log", Json{{"msg", msg}}.dump());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(out, "Tarvo web: " + msg + "\n");
  EXPECT_EQ(fake.host.call("overlay", "Web_log", R"({"msg":"x"})").error,
            "command Web_log not found");
}

}  // namespace
}  // namespace tarvo::app
