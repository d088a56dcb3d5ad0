/*
 * Exercises the settings commands from the outside, by name with JSON arguments, and the setters
 * behind them by direct call. A change shows up in up to four places: the command's answer, the
 * live record, settings.json and the copies the mouse hook reads. The tests compare whole records,
 * so a setter that touches a second field is caught too. For settings the hook uses, the order is
 * fixed: write the copy, wake the hook, then take the lock to update and save the record. A
 * refused value must leave all of these alone.
 */
#include "settings/setting_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "settings/fast_lane.h"
#include "settings_fixture.h"
#include "support/case_name.h"

namespace tarvo::settings {
namespace {

namespace fs = std::filesystem;

// One command call and its outcome. The answer is compared exactly when the command resolves and
// searched for as a piece of the error when it is refused.
struct CommandCase {
  const char* command;
  const char* args;
  // Resolved answer as JSON, or the rejection text (or a piece of it for the
  // dispatch's own argument errors).
  const char* answer;
  bool resolves;
  // Edits a default record into the one expected afterwards, so a row names just the field that
  // should differ.
  void (*expect)(Settings&);  // applied to the defaults; ignored when refused
};

// For rows that leave the defaults as they are: refusals, but also commands that resolve without
// changing a value, such as a reset to Alt when Alt is already set.
void none(Settings&) {}

class SettingCommandTest : public ::testing::TestWithParam<CommandCase>,
                           public testing::SettingsFixture {};

// Each row starts from default settings with no file on disk, which is what makes the check for a
// missing file meaningful after a refusal.
TEST_P(SettingCommandTest, AnswersAndStores) {
  const CommandCase& c = GetParam();
  platform::fake::FakeAnswer a = call(c.command, c.args);
  ASSERT_TRUE(a.answered);
  // Stops the test on a mismatch, because the checks below read different fields for the two
  // outcomes.
  ASSERT_EQ(a.resolved, c.resolves) << a.error << a.json;
  if (c.resolves) {
    EXPECT_EQ(a.json, c.answer);
    Settings want = default_settings();
    c.expect(want);
    EXPECT_EQ(live(), want);
    EXPECT_EQ(file_record(), want);  // the file follows every change
  } else {
    EXPECT_NE(a.error.find(c.answer), std::string::npos) << a.error;
    EXPECT_EQ(live(), default_settings());
    EXPECT_FALSE(fs::exists(file));  // a refused value writes nothing
  }
}

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.command << " " << c.args << (c.resolves ? "" : " refused");
}

// Numbers and words are treated differently. Minutes are clamped to 1 through 1440, so 0 is stored
// as 1 and the largest 64-bit value as 1440, while an unknown number of days is refused. Words
// must match exactly: "X2", "Left" and " coach" are all refused. A modifier combination keeps its
// order and repeats in the answer, so "alt+alt" comes back as "Alt+Alt"; "ctrl+ctrl" is refused
// because it amounts to Ctrl alone, which is the session's cut.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingCommandTest,
    ::testing::Values(
        CommandCase{"set_mb4_enabled", R"({"enabled": false})", "null", true,
                    [](Settings& s) { s.mb4_enabled = false; }},
        CommandCase{"set_mouse_button", R"({"button": "middle"})", "null", true,
                    [](Settings& s) { s.mouse_button = "middle"; }},
        CommandCase{"set_mouse_button", R"({"button": "x3"})", "unknown mouse button: x3", false,
                    none},
        CommandCase{"set_mouse_button", R"({"button": "X2"})", "unknown mouse button: X2", false,
                    none},
        CommandCase{"set_fast_modifier_enabled", R"({"enabled": false})", "null", true,
                    [](Settings& s) { s.fast_modifier_enabled = false; }},
        CommandCase{"dismiss_welcome", "{}", "null", true,
                    [](Settings& s) { s.seen_welcome = true; }},
        CommandCase{"set_smart_clear", R"({"enabled": false})", "null", true,
                    [](Settings& s) { s.smart_clear = false; }},
        CommandCase{"set_smart_clear_minutes", R"({"minutes": 0})", "null", true,
                    [](Settings& s) { s.smart_clear_minutes = 1; }},
        CommandCase{"set_smart_clear_minutes", R"({"minutes": 30})", "null", true,
                    [](Settings& s) { s.smart_clear_minutes = 30; }},
        CommandCase{"set_smart_clear_minutes", R"({"minutes": 1440})", "null", true,
                    [](Settings& s) { s.smart_clear_minutes = 1440; }},
        CommandCase{"set_smart_clear_minutes", R"({"minutes": 18446744073709551615})", "null", true,
                    [](Settings& s) { s.smart_clear_minutes = 1440; }},
        CommandCase{"set_pin_on_top", R"({"enabled": true})", "null", true,
                    [](Settings& s) { s.pin_on_top = true; }},
        CommandCase{"set_retention_days", R"({"days": 30})", "null", true,
                    [](Settings& s) { s.retention_days = 30; }},
        CommandCase{"set_retention_days", R"({"days": 2})", "unknown retention dial: 2 days", false,
                    none},
        CommandCase{"set_retention_days", R"({"days": 0})", "unknown retention dial: 0 days", false,
                    none},
        CommandCase{"set_retention_days", R"({"days": "7"})", "invalid args `days`", false, none},
        CommandCase{"set_retention_days", R"({"days": -3})", "invalid args `days`", false, none},
        CommandCase{"set_perch_side", R"({"side": "left"})", "null", true,
                    [](Settings& s) { s.perch_side = "left"; }},
        CommandCase{"set_perch_side", R"({"side": "Left"})", "side must be left or right", false,
                    none},
        CommandCase{"set_perch_vertical", R"({"vertical": "top"})", "null", true,
                    [](Settings& s) { s.perch_vertical = "top"; }},
        CommandCase{"set_perch_vertical", R"({"vertical": "middle"})",
                    "vertical must be top or bottom", false, none},
        CommandCase{"set_session_pointer", R"({"enabled": false})", "null", true,
                    [](Settings& s) { s.session_pointer = false; }},
        CommandCase{"set_tip_level", R"({"level": "minimal"})", "null", true,
                    [](Settings& s) { s.tip_level = "minimal"; }},
        CommandCase{"set_tip_level", R"({"level": "Coach"})",
                    "level must be coach, hints, or minimal", false, none},
        CommandCase{"set_tip_level", R"({"level": " coach"})",
                    "level must be coach, hints, or minimal", false, none},
        CommandCase{"set_context_stamp", R"({"enabled": true})", "null", true,
                    [](Settings& s) { s.context_stamp = true; }},
        CommandCase{"set_tray_icon", R"({"enabled": true})", "null", true,
                    [](Settings& s) { s.tray_icon = true; }},
        CommandCase{"set_fullscreen_all_monitors", R"({"enabled": true})", "null", true,
                    [](Settings& s) { s.fullscreen_all_monitors = true; }},
        CommandCase{"coach_answer", R"({"dropCoaching": true})", "null", true,
                    [](Settings& s) { s.tip_level = "hints"; }},
        CommandCase{"coach_answer", R"({"dropCoaching": false})", "null", true, none},
        CommandCase{"coach_answer", R"({"drop_coaching": true})", "missing required key", false,
                    none},
        CommandCase{"set_fast_modifier", R"({"modifier": "ctrl+alt"})", R"("Ctrl+Alt")", true,
                    [](Settings& s) { s.fast_modifier = "ctrl+alt"; }},
        CommandCase{"set_fast_modifier", R"({"modifier": "alt+ctrl"})", R"("Alt+Ctrl")", true,
                    [](Settings& s) { s.fast_modifier = "alt+ctrl"; }},
        CommandCase{"set_fast_modifier", R"({"modifier": "alt+alt"})", R"("Alt+Alt")", true,
                    [](Settings& s) { s.fast_modifier = "alt+alt"; }},
        CommandCase{"set_fast_modifier", R"({"modifier": "Alt"})",
                    "hold one or more modifier keys (like Alt)", false, none},
        CommandCase{"set_fast_modifier", R"({"modifier": "ctrl+ctrl"})",
                    "Ctrl+drag is the in-session cut. Pick a different combo", false, none},
        CommandCase{"reset_fast_modifier", "{}", R"("Alt")", true, none}),
    tarvo::testing::ByPrintedCase());

// Compares the complete text, so the alphabetical order of the keys and the set of keys are both
// part of the check.
TEST(GetSettings, ShowsTheRecordInDisplayFormAndKeyOrder) {
  testing::SettingsFixture f;
  Settings s = default_settings();
  // Stored in lower case, shown as "Ctrl+Alt" in the answer.
  s.fast_modifier = "ctrl+alt";
  s.fast_modifier_enabled = false;
  // Destinations and the delivery count are given values here although neither has a key in the
  // expected answer; they must stay out of it.
  s.destinations = {{"code.exe", "smart"}};
  s.coach_clean_deliveries = 3;
  f.set_live(s);
  platform::fake::FakeAnswer a = f.call("get_settings");
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(a.json, R"({"accelerator":"CommandOrControl+Space","context_stamp":false,)"
                    R"("deliver_next_hotkey":"Alt+V","fast_modifier":"Ctrl+Alt",)"
                    R"("fast_modifier_enabled":false,"fullscreen_all_monitors":false,)"
                    R"("fullscreen_hotkey":"Ctrl+Shift+Space","grab_hotkey":"Alt+C",)"
                    R"("hotkey":"Ctrl+Space","mb4_enabled":true,"mouse_button":"x1",)"
                    R"("perch_side":"right","perch_vertical":"bottom","pin_on_top":false,)"
                    R"("retention_days":7,"seen_welcome":false,"session_pointer":true,)"
                    R"("smart_clear":true,"smart_clear_minutes":10,"tip_level":"coach",)"
                    R"("tray_icon":false,"version":"1.1.0","window_hotkey":"Ctrl+Alt+W"})");
}

// The setter answers null even when it clamps, so a caller learns the stored value by asking
// again: 5000 minutes reads back as 1440.
TEST(GetSettings, FollowsAClampedSetter) {
  testing::SettingsFixture f;
  ASSERT_TRUE(f.call("set_smart_clear_minutes", R"({"minutes": 5000})").resolved);
  EXPECT_NE(f.call("get_settings").json.find(R"("smart_clear_minutes":1440)"), std::string::npos);
}

struct HookCopyCase {
  const char* command;
  const char* args;
  // A function and not a value, because the copy must be read after the command ran. Returning int
  // lets the two switches share the column with the numbers, false being 0.
  int (*copy)();  // the hook's copy after the command
  int want;
  int wakes;  // how often the hook thread is told
};

class HookCopyTest : public ::testing::TestWithParam<HookCopyCase>,
                     public testing::SettingsFixture {};

// The command's own result is not looked at, since some rows are refused on purpose. Those expect
// the starting value and no wake.
TEST_P(HookCopyTest, WritesTheCopyAndWakesTheHook) {
  const HookCopyCase& c = GetParam();
  call(c.command, c.args);
  EXPECT_EQ(c.copy(), c.want);
  EXPECT_EQ(hook.changes, c.wakes);
}

int trigger() {
  return mouse_hook_shared().trigger_button;
}
// The sum of the held keys' bits: 1 for Ctrl, 2 for Alt, 4 for Shift and 8 for Win.
int mask() {
  return mouse_hook_shared().fast_modifier_mask;
}
int mb4() {
  return mouse_hook_shared().hook_mb4_enabled;
}
int fast_on() {
  return mouse_hook_shared().hook_fast_modifier_enabled;
}

void PrintTo(const HookCopyCase& c, std::ostream* os) {
  *os << c.command << " " << c.args;
}

// "shift+win" gives 4 + 8 = 12 and all four keys give 15. The last two rows are refused, one for
// being plain Ctrl and one for its trailing space, so the mask keeps Alt's 2 and the hook is not
// woken.
INSTANTIATE_TEST_SUITE_P(
    Table, HookCopyTest,
    ::testing::Values(
        HookCopyCase{"set_mouse_button", R"({"button": "middle"})", trigger, 2, 1},
        HookCopyCase{"set_mouse_button", R"({"button": "x2"})", trigger, 1, 1},
        HookCopyCase{"set_mouse_button", R"({"button": "x3"})", trigger, 0, 0},
        HookCopyCase{"set_mb4_enabled", R"({"enabled": false})", mb4, 0, 1},
        HookCopyCase{"set_fast_modifier_enabled", R"({"enabled": false})", fast_on, 0, 1},
        HookCopyCase{"set_fast_modifier", R"({"modifier": "shift+win"})", mask, 12, 1},
        HookCopyCase{"set_fast_modifier", R"({"modifier": "ctrl+alt+shift+win"})", mask, 15, 1},
        HookCopyCase{"set_fast_modifier", R"({"modifier": "ctrl"})", mask, 2, 0},
        HookCopyCase{"set_fast_modifier", R"({"modifier": "alt "})", mask, 2, 0}),
    tarvo::testing::ByPrintedCase());

class SetterPatternTest : public ::testing::Test, public testing::SettingsFixture {};

// Starts from a value other than the default, so that a refusal falling back to the default would
// be noticed as well as one that stores the bad value.
TEST_F(SetterPatternTest, RefusedValueNeitherTouchesTheHookNorWakesIt) {
  call("set_fast_modifier", R"({"modifier": "ctrl+alt"})");
  int woken = hook.changes;
  auto before = file_text();
  EXPECT_FALSE(call("set_fast_modifier", R"({"modifier": "+alt"})").resolved);
  EXPECT_FALSE(call("set_mouse_button", R"({"button": ""})").resolved);
  // Still Ctrl with Alt, 1 + 2, from the accepted call above.
  EXPECT_EQ(mouse_hook_shared().fast_modifier_mask, 3);
  EXPECT_EQ(hook.changes, woken);
  EXPECT_EQ(file_text(), before);
}

// Holds the settings lock while a setter runs on another thread. The hook's copy must change and
// the wake must arrive in spite of the lock, while the file must not change until the lock is
// released.
TEST_F(SetterPatternTest, HookCopiesAreWrittenBeforeTheLockIsTaken) {
  using namespace std::chrono_literals;
  struct Step {
    std::function<void()> run;
    std::function<bool()> copied;
  };
  // The order counts. A step has to change its value, or copied() would be true before the setter
  // ran; the reset to Alt, mask 2, is a change only because the step before it set Shift, mask 4.
  std::vector<Step> steps = {
      {[&] { (void)set_mouse_button(app, "middle"); },
       [] { return mouse_hook_shared().trigger_button == 2; }},
      {[&] { set_mb4_enabled(app, false); }, [] { return !mouse_hook_shared().hook_mb4_enabled; }},
      {[&] { set_fast_modifier_enabled(app, false); },
       [] { return !mouse_hook_shared().hook_fast_modifier_enabled; }},
      {[&] { (void)set_fast_modifier(app, "shift"); },
       [] { return mouse_hook_shared().fast_modifier_mask == 4; }},
      {[&] { (void)reset_fast_modifier(app); },
       [] { return mouse_hook_shared().fast_modifier_mask == 2; }},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    auto before = file_text();
    // Declared outside the block so that it can be joined after the lock is gone. Joining inside
    // would wait forever, as the setter needs that lock to finish.
    std::thread setter;
    {
      auto held = app.state<SettingsState>().lock();
      int woken = hook.changes;
      setter = std::thread(steps[i].run);
      // Bounds the wait, so a setter that takes the lock first fails the check below and does not
      // hang the test.
      auto give_up = std::chrono::steady_clock::now() + 5s;
      while (!steps[i].copied() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
      // These checks must not return early: leaving the scope with a running, unjoined thread ends
      // the whole program.
      EXPECT_TRUE(steps[i].copied()) << "step " << i;
      EXPECT_EQ(hook.changes, woken + 1) << "step " << i;
      EXPECT_EQ(file_text(), before) << "step " << i;  // the record waits for the lock
    }
    setter.join();
    // The join guarantees the save is over. In the first step the change is from no file to a
    // file.
    EXPECT_NE(file_text(), before) << "step " << i;
  }
}

TEST_F(SetterPatternTest, FailedSaveKeepsTheNewValueAndSaysSo) {
  // Puts a directory with something in it where settings.json belongs, so the file cannot be
  // written there.
  fs::create_directories(file / "inside");
  ::testing::internal::CaptureStderr();
  platform::fake::FakeAnswer a = call("set_perch_side", R"({"side": "left"})");
  std::string out = ::testing::internal::GetCapturedStderr();
  // The caller sees success, because the new value is in force for this run; the failure goes only
  // to stderr.
  EXPECT_TRUE(a.resolved);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(live().perch_side, "left");
  // Checks the start of the text only, since the reason behind it comes from the system.
  EXPECT_EQ(out.rfind("Tarvo: failed to save settings.json: ", 0), 0u) << out;
}

// The record does not change, so comparing records would show nothing; the file appearing where
// there was none proves the save.
TEST_F(SetterPatternTest, CoachAnswerFalseStillRewritesTheFile) {
  ASSERT_FALSE(file_text());
  coach_answer(app, false);
  EXPECT_EQ(file_record(), default_settings());
}

TEST_F(SetterPatternTest, TipLevelCoachFromAnotherLevelRestartsTheCount) {
  Settings s = default_settings();
  s.tip_level = "hints";
  s.coach_asked = true;
  s.coach_clean_deliveries = 5;
  set_live(s);
  // Coming from "hints", a return to coach clears both the asked flag and the count of 5, in
  // memory and in the file.
  ASSERT_TRUE(set_tip_level(app, "coach").ok());
  EXPECT_EQ(live().coach_asked, false);
  EXPECT_EQ(live().coach_clean_deliveries, 0u);
  EXPECT_EQ(file_record()->coach_clean_deliveries, 0u);

  // The lock is held by a temporary and released at the end of this statement, before the setter
  // below needs it.
  app.state<SettingsState>().lock()->settings.coach_clean_deliveries = 2;
  ASSERT_TRUE(set_tip_level(app, "coach").ok());  // already coach: nothing resets
  EXPECT_EQ(live().coach_clean_deliveries, 2u);
  // Leaving coach keeps the count; it is cleared on the way back in.
  ASSERT_TRUE(set_tip_level(app, "minimal").ok());
  EXPECT_EQ(live().coach_clean_deliveries, 2u);
}

// Turns the fast lane off first, so a reset that also turned it on would show. The answer is the
// display form "Alt", the record holds "alt", and the hook's mask goes from 5 back to 2.
TEST_F(SetterPatternTest, ResetFastModifierLeavesTheSwitchAlone) {
  set_fast_modifier_enabled(app, false);
  ASSERT_TRUE(set_fast_modifier(app, "ctrl+shift").ok());
  EXPECT_EQ(reset_fast_modifier(app), "Alt");
  EXPECT_EQ(live().fast_modifier, "alt");
  EXPECT_FALSE(live().fast_modifier_enabled);
  EXPECT_EQ(mouse_hook_shared().fast_modifier_mask, 2);
}

TEST_F(SetterPatternTest, WelcomeWindowIsHiddenWhenItExists) {
  dismiss_welcome(app);  // no window yet: the setting alone
  EXPECT_TRUE(live().seen_welcome);
  ASSERT_TRUE(fake.host.build_window({.label = "welcome", .page = "welcome.html"}).ok());
  // Emptied so that the hide found below can only come from the second call.
  fake.log.clear();
  dismiss_welcome(app);
  EXPECT_TRUE(fake.log.contains("welcome: hide"));
  EXPECT_FALSE(fake.host.fake_window("welcome")->visible);
}

// The setting is stored whether or not a tray exists. Once there is one with the id "main", its
// visibility follows each change.
TEST_F(SetterPatternTest, TrayIconFollowsTheSetting) {
  set_tray_icon(app, true);  // no tray yet: the setting alone
  EXPECT_TRUE(live().tray_icon);
  ASSERT_TRUE(fake.host.create_tray({.id = "main"}, nullptr).ok());
  set_tray_icon(app, false);
  EXPECT_FALSE(fake.host.trays["main"].spec.visible);
  set_tray_icon(app, true);
  EXPECT_TRUE(fake.host.trays["main"].spec.visible);
}

// Counts the calls in place of a real cursor service. Its restore reports an error every time,
// which lets the test below show that such a failure does not keep the setting from being stored.
class CountingCursors : public platform::CursorService {
 public:
  Status install(const platform::CursorImage&, const platform::CursorImage&,
                 const platform::CursorImage&) override {
    ++installs;
    return Status();
  }
  Status restore() override {
    ++restores;
    return err("no cursor theme");  // a failure is ignored
  }
  int installs = 0;
  int restores = 0;
};

// Cursors are restored under two conditions together: the pointer is being switched off, and a
// session is running. The three calls below cover off without a session, on with one and off with
// one.
TEST(SessionPointer, RestoresTheCursorsOnlyDuringASession) {
  CountingCursors cursors;
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::Platform p = fake.platform();
  p.cursors = &cursors;
  app::App app{p};
  register_settings_state(app, default_settings());
  // The setter looks at the session state to decide, so it is registered before the first call,
  // empty and thus without a session.
  app.manage<perch::SessionState>({});

  set_session_pointer(app, false);
  EXPECT_EQ(cursors.restores, 0);
  // A non-zero activity time is what makes a session count as running.
  app.state<perch::SessionState>().lock()->last_activity_ms = 1;
  set_session_pointer(app, true);
  EXPECT_EQ(cursors.restores, 0);
  set_session_pointer(app, false);
  EXPECT_EQ(cursors.restores, 1);
  EXPECT_FALSE(current_settings(app).session_pointer);
}

}  // namespace
}  // namespace tarvo::settings
