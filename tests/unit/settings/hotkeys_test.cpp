/*
 * Checks the path of a global shortcut from a key press in the hub to a registration with the
 * hotkey facility. A key event is built into accelerator text, the text is split into modifiers
 * and a key name, and bind_shortcut() registers the result for a role while letting go of the
 * role's earlier shortcut. The set and reset commands add clash checks and saving on top of that.
 * The last fixture covers capture, during which our own hotkeys are held off and the hub grabs the
 * keyboard. The fake log shows the order of the facility calls.
 */
#include "settings/hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "coop/coop_state.h"
#include "platform/accelerator_text.h"
#include "platform/fake/fake_foreground.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_window_queries.h"
#include "settings/foreground.h"
#include "settings_fixture.h"
#include "support/case_name.h"

namespace tarvo::settings {
namespace {

namespace fs = std::filesystem;

struct BuildCase {
  // Ctrl and Meta both become CommandOrControl, written once even when both are down. The
  // modifiers come out in a fixed order: CommandOrControl, Alt, Shift.
  bool ctrl, alt, shift, meta;
  const char* code;
  const char* want;  // nullptr: refused
};

class BuildAccelerator : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildAccelerator, FromTheHubsKeyEvent) {
  const BuildCase& c = GetParam();
  auto got = build_accelerator(c.ctrl, c.alt, c.shift, c.meta, c.code);
  // A null want is tested apart, because comparing it as a C string would be undefined.
  if (c.want == nullptr)
    EXPECT_FALSE(got.has_value()) << *got;
  else
    EXPECT_EQ(got.value_or("<none>"), c.want);
}

// Googletest finds this overload by the argument's type, so it must stay in the same namespace as
// BuildCase. It spells out every field that tells two rows apart, which keeps the printed cases
// distinct.
void PrintTo(const BuildCase& c, std::ostream* os) {
  *os << (c.ctrl ? "Ctrl " : "") << (c.alt ? "Alt " : "") << (c.shift ? "Shift " : "")
      << (c.meta ? "Meta " : "") << (c.ctrl || c.alt || c.shift || c.meta ? "" : "no modifier ")
      << (*c.code ? c.code : "no code");
}

// A Key or Digit prefix is cut off, so "KeyW" gives W and "Digit5" gives 5, while a bare "Key"
// leaves nothing and is refused. Other codes such as "F1" pass unchanged. A row with no modifier
// held is refused, and so is a modifier key pressed as the main key.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildAccelerator,
    ::testing::Values(BuildCase{true, false, true, false, "Space", "CommandOrControl+Shift+Space"},
                      BuildCase{false, false, false, true, "KeyW", "CommandOrControl+W"},
                      BuildCase{true, false, false, true, "KeyW", "CommandOrControl+W"},
                      BuildCase{false, true, false, false, "Digit5", "Alt+5"},
                      BuildCase{true, true, false, false, "KeyW", "CommandOrControl+Alt+W"},
                      BuildCase{false, true, false, false, "F1", "Alt+F1"},
                      BuildCase{true, true, true, false, "ArrowUp",
                                "CommandOrControl+Alt+Shift+ArrowUp"},
                      // The prefixes are exact and case-sensitive.
                      BuildCase{false, true, false, false, "keyW", "Alt+keyW"},
                      BuildCase{false, false, false, false, "F13", nullptr},
                      BuildCase{false, false, false, false, "KeyA", nullptr},
                      BuildCase{false, false, true, false, "ShiftLeft", nullptr},
                      BuildCase{true, false, false, false, "ControlRight", nullptr},
                      BuildCase{true, false, false, false, "Key", nullptr},
                      BuildCase{true, false, false, false, "Digit", nullptr},
                      BuildCase{true, false, false, false, "", nullptr}),
    tarvo::testing::ByPrintedCase());

struct GrammarCase {
  const char* text;
  // Compared only when the text is accepted; the refused rows carry 0 as a filler.
  uint32_t mods;
  const char* key;  // nullptr: refused
};

class AcceleratorGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(AcceleratorGrammar, SplitsModifiersAndKey) {
  const GrammarCase& c = GetParam();
  auto parts = platform::split_accelerator(c.text);
  if (c.key == nullptr) {
    EXPECT_FALSE(parts) << parts->keysym_name;
    // Leaves before the checks below, which would read parts that a refused text does not have.
    return;
  }
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(parts->mods, c.mods);
  EXPECT_EQ(parts->keysym_name, c.key);
}

using platform::kModAlt;
using platform::kModCtrl;
using platform::kModShift;
using platform::kModSuper;

void PrintTo(const GrammarCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

// Modifier words are read without regard to case or order, and the key becomes an X keysym name:
// "W" gives "w" and "Numpad1" gives "KP_1". A modifier is not required here, so "F13" alone
// passes, although build_accelerator() refuses it. A missing key, two keys, an unknown word, F0
// and F25 are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorGrammar,
    ::testing::Values(
        GrammarCase{"CommandOrControl+Shift+Space", kModCtrl | kModShift, "space"},
        GrammarCase{"CommandOrControl+Alt+W", kModCtrl | kModAlt, "w"},
        GrammarCase{"Alt+C", kModAlt, "c"}, GrammarCase{"ctrl+SHIFT+v", kModCtrl | kModShift, "v"},
        GrammarCase{"Shift+CommandOrControl+Space", kModCtrl | kModShift, "space"},
        GrammarCase{"Super+F5", kModSuper, "F5"}, GrammarCase{"Alt+5", kModAlt, "5"},
        GrammarCase{"Alt+Numpad1", kModAlt, "KP_1"}, GrammarCase{"Alt+ArrowUp", kModAlt, "Up"},
        GrammarCase{"Alt+Minus", kModAlt, "minus"}, GrammarCase{"F13", 0, "F13"},
        GrammarCase{"", 0, nullptr}, GrammarCase{"CommandOrControl+", 0, nullptr},
        GrammarCase{"CommandOrControl+Shift", 0, nullptr}, GrammarCase{"Ctrl+Sapce", 0, nullptr},
        GrammarCase{"Ctrl+A+B", 0, nullptr}, GrammarCase{"Hyper+A", 0, nullptr},
        GrammarCase{"Alt+F25", 0, nullptr}, GrammarCase{"Alt+F0", 0, nullptr}),
    tarvo::testing::ByPrintedCase());

TEST(FormatUnboundHotkeys, NoneOneAndMany) {
  // An empty list gives no text at all rather than an empty message, so the caller can tell that
  // everything was bound.
  EXPECT_FALSE(format_unbound_hotkeys({}).has_value());
  // One failure gets a sentence of its own; from two on, the message opens with the count and
  // lists each name with its shortcut in brackets.
  EXPECT_EQ(format_unbound_hotkeys({{"Grab text", "Alt+C"}}).value_or(""),
            "<span class=\"bad\">Grab text: <b>Alt+C</b> wouldn't bind \u2014 another app may "
            "own it. Pick a new key in Settings \u2192 Triggers</span>");
  EXPECT_EQ(
      format_unbound_hotkeys({{"Full screen", "Ctrl+Shift+Space"}, {"Grab text", "Alt+C"}})
          .value_or(""),
      "<span class=\"bad\">2 triggers wouldn't bind: Full screen (<b>Ctrl+Shift+Space</b>), Grab "
      "text (<b>Alt+C</b>). Pick new keys in Settings \u2192 Triggers</span>");
}

TEST(FormatUnboundHotkeys, AHandEditedAcceleratorCannotAddMarkup) {
  // The accelerator comes from the settings file, which can hold any text, and it ends up inside
  // HTML. The angle brackets and the ampersand must therefore come out as entities.
  auto text = format_unbound_hotkeys({{"Summon Tarvo", "<img src=x onerror=alert(1)>&"}});
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("<b>&lt;img src=x onerror=alert(1)&gt;&amp;</b>"), std::string::npos)
      << *text;
  EXPECT_EQ(text->find("<img"), std::string::npos);
}

class HotkeyTest : public ::testing::Test, public testing::SettingsFixture {
 protected:
  HotkeyTest() {
    // The fake facility takes the platform's hotkeys slot, so each registration made through the
    // app lands in it and in the shared log.
    app.platform().hotkeys = &hotkeys;
    app.manage<coop::CoopState>({});
    register_hotkey_states(app);
  }

  // Binds every role to its stored text, as start-up does.
  void bind_all() {
    // r.field is a pointer to a member of Settings, which lets one loop read the text of each
    // role. A failed assertion here leaves only bind_all(), not the test that called it.
    for (const HotkeyRole& r : hotkey_roles())
      ASSERT_TRUE(bind_shortcut(app, r.role, live().*r.field)) << r.id;
    // Drops the entries of the initial binding, so a test can compare the whole log with what its
    // own command did.
    fake.log.clear();
  }

  // Dereferences without a check, so the text passed in must be one that parses.
  platform::Shortcut parsed(const std::string& text) { return *hotkeys.parse(text); }

  platform::fake::FakeHotkeys hotkeys{fake.log};
};

TEST_F(HotkeyTest, BindRegistersAndHoldsTheShortcut) {
  Result<std::string> shown = bind_shortcut(app, Role::Window, "CommandOrControl+Alt+W");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown.value(), "Ctrl+Alt+W");
  // Compared as a parsed shortcut, not as text: the role holds what was registered, while the
  // answer above is the display form.
  EXPECT_EQ(bound_shortcut(app, Role::Window), parsed("CommandOrControl+Alt+W"));
  EXPECT_TRUE(hotkeys.is_registered("Ctrl+Alt+W"));
  // Rebinding lets go of the old one first.
  ASSERT_TRUE(bind_shortcut(app, Role::Window, "Alt+W"));
  // Without this release the old combination would go on firing beside the new one.
  EXPECT_FALSE(hotkeys.is_registered("Ctrl+Alt+W"));
  EXPECT_TRUE(hotkeys.is_registered("Alt+W"));
  EXPECT_EQ(bound_shortcut(app, Role::Window), parsed("Alt+W"));
}

TEST_F(HotkeyTest, ARefusedBindingPutsTheOldShortcutBack) {
  ASSERT_TRUE(bind_shortcut(app, Role::Grab, "Alt+C"));
  // Alt+G parses but cannot be registered, so the bind fails after Alt+C has been let go. Alt+C
  // must then be registered again.
  hotkeys.own_elsewhere("Alt+G");
  Result<std::string> r = bind_shortcut(app, Role::Grab, "Alt+G");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't bind Alt+G: another program has grabbed the combination");
  EXPECT_TRUE(hotkeys.is_registered("Alt+C"));
  EXPECT_EQ(bound_shortcut(app, Role::Grab), parsed("Alt+C"));
}

TEST_F(HotkeyTest, WhenTheOldShortcutCannotComeBackTheStateHoldsNone) {
  ASSERT_TRUE(bind_shortcut(app, Role::Grab, "Alt+C"));
  // From here on every registration fails, the one that would restore Alt+C included. The role
  // must then report no shortcut rather than one that no longer fires.
  hotkeys.fail_all_registrations(true);
  Result<std::string> r = bind_shortcut(app, Role::Grab, "Alt+G");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't bind Alt+G: the hotkey facility is out of order");
  EXPECT_TRUE(hotkeys.registered().empty());
  EXPECT_FALSE(bound_shortcut(app, Role::Grab).has_value());
}

TEST_F(HotkeyTest, AnUnparsableTextTouchesNothing) {
  ASSERT_TRUE(bind_shortcut(app, Role::Summon, "CommandOrControl+Space"));
  fake.log.clear();
  Result<std::string> r = bind_shortcut(app, Role::Summon, "CommandOrControl+Sapce");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a valid shortcut");
  // The text is parsed before anything is released: an empty log shows that the working shortcut
  // was not even let go for a moment.
  EXPECT_TRUE(fake.log.entries().empty());
  EXPECT_EQ(bound_shortcut(app, Role::Summon), parsed("CommandOrControl+Space"));
}

TEST_F(HotkeyTest, SetCommandBindsStoresAndAnswersTheDisplayText) {
  bind_all();
  auto a = call("set_fullscreen_hotkey",
                R"({"ctrl":true,"alt":false,"shift":true,"meta":false,"code":"KeyK"})");
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(a.json, "\"Ctrl+Shift+K\"");
  EXPECT_EQ(live().fullscreen_hotkey, "CommandOrControl+Shift+K");
  // value_or keeps a missing or unreadable file a plain failure of this check instead of a
  // dereference of an empty optional.
  EXPECT_EQ(file_record().value_or(Settings{}).fullscreen_hotkey, "CommandOrControl+Shift+K");
  // The old shortcut goes before the new one comes. The log writes the key by its keysym name, so
  // KeyK shows as "k" and Space as "space".
  EXPECT_EQ(fake.log.entries(), (std::vector<std::string>{"hotkeys.unregister Ctrl+Shift+space",
                                                          "hotkeys.register Ctrl+Shift+k"}));
  EXPECT_EQ(bound_shortcut(app, Role::Fullscreen), parsed("CommandOrControl+Shift+K"));
}

struct RefusedCase {
  const char* command;
  const char* args;
  const char* error;
  // Optional preparation before the roles are bound: it can give a combination to another program
  // or change the stored texts. Lambdas without captures convert to this pointer type, and null
  // means that the defaults will do.
  void (*arrange)(platform::fake::FakeHotkeys&, Settings&);
};

class HotkeyCommandRefusal : public HotkeyTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HotkeyCommandRefusal, ChangesNothing) {
  const RefusedCase& c = GetParam();
  // The settings as they should still be afterwards. The arrangement edits this copy too, so the
  // expectation follows the row.
  Settings start = live();
  if (c.arrange) {
    c.arrange(hotkeys, start);
    set_live(start);
  }
  // Has to follow the arrangement, so that the roles are bound to the row's texts and not to the
  // defaults.
  bind_all();
  std::vector<platform::Shortcut> before = hotkeys.registered();
  auto a = call(c.command, c.args);
  ASSERT_TRUE(a.answered);
  ASSERT_FALSE(a.resolved) << a.json;
  EXPECT_EQ(a.error, c.error);
  EXPECT_EQ(live(), start);
  // set_live() and bind_all() write no file, so an existing one could only come from the refused
  // command.
  EXPECT_FALSE(fs::exists(file));
  // The number of registrations must match as well: a new shortcut left registered beside the old
  // ones would not show in the per-role check below.
  EXPECT_EQ(hotkeys.registered().size(), before.size());
  for (const HotkeyRole& r : hotkey_roles())
    EXPECT_EQ(bound_shortcut(app, r.role), parsed(start.*r.field)) << r.id;
}

void PrintTo(const RefusedCase& c, std::ostream* os) {
  // The key code tells the cases apart; the modifiers would only lengthen it.
  std::string args = c.args;
  size_t at = args.find("\"code\":\"");
  // The search text is 8 characters long, so the code starts at + 8 and runs to the next quote:
  // "KeyK" from "code":"KeyK". Arguments without a code, such as the {} of a reset, are printed
  // whole.
  if (at != std::string::npos) args = args.substr(at + 8, args.find('"', at + 8) - at - 8);
  *os << c.command << " " << args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyCommandRefusal,
    ::testing::Values(
        RefusedCase{"set_hotkey",
                    R"({"ctrl":false,"alt":false,"shift":false,"meta":false,"code":"KeyA"})",
                    "press a key with at least one modifier", nullptr},
        RefusedCase{"set_grab_hotkey",
                    R"({"ctrl":false,"alt":true,"shift":false,"meta":false,"code":"AltLeft"})",
                    "press a key with at least one modifier", nullptr},
        RefusedCase{"set_fullscreen_hotkey",
                    R"({"ctrl":true,"alt":false,"shift":false,"meta":false,"code":"Space"})",
                    "that's your summon key. Pick a different combo", nullptr},
        RefusedCase{"reset_hotkey", "{}", "that's your full-screen key. Pick a different combo",
                    [](platform::fake::FakeHotkeys&, Settings& s) {
                      // Summon moves away from its default, and full screen takes that default.
                      // Resetting summon would then bring back a text that another role already
                      // uses.
                      s.hotkey = "Alt+S";
                      s.fullscreen_hotkey = "CommandOrControl+Space";
                    }},
        RefusedCase{"set_window_hotkey",
                    R"({"ctrl":false,"alt":true,"shift":false,"meta":false,"code":"IntlRo"})",
                    "not a valid shortcut", nullptr},
        RefusedCase{"set_deliver_next_hotkey",
                    R"({"ctrl":false,"alt":true,"shift":false,"meta":false,"code":"KeyB"})",
                    "couldn't bind Alt+B: another program has grabbed the combination",
                    [](platform::fake::FakeHotkeys& h, Settings&) { h.own_elsewhere("Alt+B"); }},
        // Texts are compared as written: the same keys in another order pass
        // the clash check, and the facility refuses the second registration.
        RefusedCase{"set_fullscreen_hotkey",
                    R"({"ctrl":true,"alt":false,"shift":true,"meta":false,"code":"KeyK"})",
                    "couldn't bind CommandOrControl+Shift+K: the combination is already "
                    "registered by Tarvo",
                    [](platform::fake::FakeHotkeys&, Settings& s) {
                      // The command builds "CommandOrControl+Shift+K", which differs as text from
                      // this one but parses to the same shortcut. The clash check lets it pass,
                      // and registration fails because summon already holds the keys.
                      s.hotkey = "Shift+CommandOrControl+K";
                    }}),
    tarvo::testing::ByPrintedCase());

TEST_F(HotkeyTest, SettingARoleToItsOwnTextRebindsIt) {
  bind_all();
  // Ctrl with Space builds the text summon already has. The clash check must leave out the role
  // being set, and the old registration must go first, or the facility would refuse its own
  // combination as already registered.
  auto a =
      call("set_hotkey", R"({"ctrl":true,"alt":false,"shift":false,"meta":false,"code":"Space"})");
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(a.json, "\"Ctrl+Space\"");
  EXPECT_EQ(fake.log.entries(), (std::vector<std::string>{"hotkeys.unregister Ctrl+space",
                                                          "hotkeys.register Ctrl+space"}));
}

TEST_F(HotkeyTest, ResetBringsTheDefaultBack) {
  Settings s = live();
  // Starts from a text other than the default, so the reset has something to change and
  // Alt+Shift+G must be let go.
  s.grab_hotkey = "Alt+Shift+G";
  set_live(s);
  bind_all();
  auto a = call("reset_grab_hotkey");
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(a.json, "\"Alt+C\"");
  EXPECT_EQ(live().grab_hotkey, "Alt+C");
  EXPECT_EQ(bound_shortcut(app, Role::Grab), parsed("Alt+C"));
  EXPECT_FALSE(hotkeys.is_registered("Alt+Shift+G"));
}

// While a chip listens the hub holds the keyboard and our hotkeys are let go,
// so the chip hears every combination: ours gets the clash answer, one that
// another program holds the facility's refusal.
class HotkeyCaptureTest : public HotkeyTest {
 protected:
  HotkeyCaptureTest() {
    platform::WindowSpec hub;
    hub.label = "coop";
    hub.page = "coop.html";
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function with a value,
    // which a constructor does not allow.
    EXPECT_TRUE(fake.host.build_window(hub));
    app.platform().windows = &windows;
    app.platform().foreground = &tracker;
    windows.set_own_pid(100);
    windows.add_window({0x10, 200, "C:/apps/editor.exe", "notes", platform::Rect{0, 0, 10, 10}});
    windows.add_window({0x20, 100, "C:/apps/tarvo.exe", "Coop", platform::Rect{0, 0, 10, 10}});
    reset_last_foreign_window();
    // Capture is ended by a focus change, so the tracker has to be running before a test switches
    // windows.
    foreground_hook_loop(app);
    bind_all();
    // Counts every key event that gets through to the program; a combination that is held off
    // leaves the count as it was.
    hotkeys.set_handler([this](const platform::Shortcut&, platform::KeyEventState) { ++fired; });
  }
  // Ends a capture that a failed test may have left open, while the fakes it works on still exist.
  ~HotkeyCaptureTest() override { end_hotkey_capture(app, false); }

  platform::fake::FakeWindow& hub() { return *fake.host.fake_window("coop"); }
  void listen(bool on) {
    auto a = call("hotkey_capture", on ? R"({"listening":true})" : R"({"listening":false})");
    ASSERT_TRUE(a.resolved) << a.error;
  }
  // Capture has two halves, and both must hold: our registrations are held off, and the hub has
  // the keyboard grab. Tests of the end check each half by itself.
  bool capturing() { return hotkeys.held_off() && hub().keyboard_grabbed; }

  platform::fake::FakeWindowQueries windows{fake.log};
  platform::fake::FakeForeground tracker{fake.log};
  int fired = 0;
};

TEST_F(HotkeyCaptureTest, OurOwnCombinationReachesTheChipAndGetsTheClashAnswer) {
  listen(true);
  EXPECT_TRUE(capturing());
  hotkeys.press("Ctrl+Alt+W");  // the window snip's: held off, it reaches the hub
  EXPECT_EQ(fired, 0);
  // The page ends the capture before it asks for the binding.
  listen(false);
  EXPECT_FALSE(hotkeys.held_off());
  EXPECT_FALSE(hub().keyboard_grabbed);
  // The hotkeys are active again here, so the refusal comes from the comparison with the
  // window-snip role's text, not from the capture.
  auto a = call("set_fullscreen_hotkey",
                R"({"ctrl":true,"alt":true,"shift":false,"meta":false,"code":"KeyW"})");
  ASSERT_FALSE(a.resolved);
  EXPECT_EQ(a.error, "that's your window-snip key. Pick a different combo");
  // The same press now fires, which shows that the held-off registrations came back and that the
  // refused command did not disturb them.
  hotkeys.press("Ctrl+Alt+W");
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(bound_shortcut(app, Role::Fullscreen), parsed("CommandOrControl+Shift+Space"));
}

TEST_F(HotkeyCaptureTest, ABindingWhileHeldOffStillMeetsAnotherProgramsGrab) {
  hotkeys.own_elsewhere("Ctrl+Alt+Right");
  listen(true);
  // Sent while still listening: holding our hotkeys off must not turn a bind into a mere note, or
  // the grab by another program would show up only after the capture.
  auto a = call("set_hotkey",
                R"({"ctrl":true,"alt":true,"shift":false,"meta":false,"code":"ArrowRight"})");
  ASSERT_FALSE(a.resolved);
  EXPECT_EQ(a.error,
            "couldn't bind CommandOrControl+Alt+ArrowRight: another program has grabbed the "
            "combination");
  EXPECT_TRUE(capturing());  // the chip may try another
  listen(false);
  // The refused bind had replaced nothing: once capture ends, the old summon combination fires
  // again.
  hotkeys.press("Ctrl+Space");
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(bound_shortcut(app, Role::Summon), parsed("CommandOrControl+Space"));
}

TEST_F(HotkeyCaptureTest, EndsAndTellsThePageWhenTheUserLeavesTheHub) {
  const std::string told = "window.__coopCaptureEnded && window.__coopCaptureEnded()";
  listen(true);
  // A switch to a window of our own process must not end the capture, since the hub itself comes
  // to the front while the chip listens.
  tracker.switch_to(0x20);  // our own hub in front: still listening
  fake.host.run_posted();
  EXPECT_TRUE(capturing());
  tracker.switch_to(0x10);  // another program's window
  // The work that follows a switch is posted, so it has to run before the state is checked. The
  // same call after the switch to our own hub makes that earlier check meaningful.
  fake.host.run_posted();
  EXPECT_FALSE(hotkeys.held_off());
  EXPECT_FALSE(hub().keyboard_grabbed);
  std::vector<std::string> scripts = hub().scripts();
  // The page did not ask for this ending, so it must be told, and only once, or the chip would go
  // on showing that it listens.
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), told), 1);
  // Ended once: a second ending changes nothing.
  listen(false);
  // The explicit end after the automatic one must not take the hotkeys up a second time.
  EXPECT_EQ(fake.log.count("hotkeys.take_up"), 1u);
}

TEST_F(HotkeyCaptureTest, AHubThatCannotTakeTheKeyboardStillLetsGoOfOurs) {
  // Makes the grab fail while the other half of the capture goes ahead.
  hub().failing.insert("grab_keyboard");
  auto a = call("hotkey_capture", R"({"listening":true})");
  EXPECT_FALSE(a.resolved);
  EXPECT_NE(a.error.find("the hub could not take the keyboard"), std::string::npos) << a.error;
  // The command reports the failure but leaves the hotkeys held off, so a later end of the capture
  // is still needed to bring them back.
  EXPECT_TRUE(hotkeys.held_off());
  listen(false);
  EXPECT_FALSE(hotkeys.held_off());
}

}  // namespace
}  // namespace tarvo::settings
