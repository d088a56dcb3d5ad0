/*
 * Runs the whole start-up against fake platform services and checks what it binds, builds, shows,
 * saves and reports. A Rig holds the fakes, the app and a temporary data folder; settings and
 * faults must be arranged before setup(), which builds the app, runs setup_app and captures its
 * output. Afterwards tests read the shared log, the windows and the settings file, and may move
 * the clock to the notice due at three seconds. Some state belongs to the process and not to the
 * app, so every Rig clears it when it starts and when it ends.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/entry.h"
#include "app/events.h"
#include "app/startup.h"
#include "app/tray.h"
#include "capture/snip_flags.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_cursors.h"
#include "platform/fake/fake_foreground.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_mouse_hook.h"
#include "platform/fake/fake_pointer.h"
#include "platform/fake/fake_screen.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {
namespace fs = std::filesystem;

// A fake desktop with every service setup uses.
struct Rig {
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakeHotkeys hotkeys{fake.log};
  platform::fake::FakeMouseHook mouse{fake.log};
  platform::fake::FakeForeground foreground{fake.log};
  platform::fake::FakeCursors cursors{fake.log};
  platform::fake::FakePointer pointer;
  platform::fake::FakeScreen screen;
  platform::fake::FakeClipboard clipboard{fake.log};
  // Declared after the fakes, so it is destroyed before the services it points to.
  std::unique_ptr<App> app;
  fs::path data = dir.path() / "local" / "com.tarvo.desktop";
  std::string out, errs;

  Rig() {
    fake.platform().hotkeys = &hotkeys;
    fake.platform().mouse_hook = &mouse;
    fake.platform().foreground = &foreground;
    fake.platform().cursors = &cursors;
    fake.platform().pointer = &pointer;
    fake.platform().screen = &screen;
    fake.platform().clipboard = &clipboard;
    pointer.monitor_list = {platform::fake::FakePointer::monitor(0, 0, 1920, 1080, true)};
    // The last badge count outlives a rig as well, so each one starts from a value that no real
    // count reaches.
    last_badge_count() = UINT64_MAX;
    forget_hook();
  }
  // A destructor's body runs before the members go, so the shared handle is cleared while the app
  // it points to still exists.
  ~Rig() { forget_hook(); }
  // The hook's handle is set once per process: each rig's app is its own.
  static void forget_hook() {
    settings::MouseHookShared& h = settings::mouse_hook_shared();
    h.hook_app_handle = nullptr;
    h.gesture_active = false;
    h.drag_state = settings::kDragIdle;
    h.gesture_serial = h.dropped_serial = 0;
    capture::reset_snip_flags();
  }
  // Creates the data folder too, which a fresh start does not have yet.
  void write_settings(const std::string& json) {
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << json;
  }
  size_t count(const std::string& entry) { return fake.log.count(entry); }
  Status setup() {
    // Setup state is registered per app, so each call starts with a new one. build_app has to come
    // before setup_app.
    app = std::make_unique<App>(fake.platform());
    build_app(*app);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Status s = setup_app(*app);
    out = ::testing::internal::GetCapturedStdout();
    errs = ::testing::internal::GetCapturedStderr();
    return s;
  }
  // Gives the index of the first log entry that starts with the text. A missing entry is reported
  // as a failure and gives the log's length, which sorts after all real entries.
  size_t at(const std::string& entry) {
    auto log = fake.log.entries();
    auto it = std::find_if(log.begin(), log.end(),
                           [&](const std::string& e) { return e.rfind(entry, 0) == 0; });
    EXPECT_NE(it, log.end()) << "missing from the log: " << entry;
    return size_t(it - log.begin());
  }
  // Advances to 2999 ms and checks that no notice has come, then takes the last millisecond and
  // returns only what that printed. It counts from the clock's current time, so call it once,
  // straight after setup().
  std::string notice_after_3s() {
    ::testing::internal::CaptureStdout();
    fake.clock.advance(2999);
    std::string early = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(early.find("Tarvo note:"), std::string::npos);
    ::testing::internal::CaptureStdout();
    fake.clock.advance(1);
    return ::testing::internal::GetCapturedStdout();
  }
  // Reads the file and not the state in memory, so it shows what start-up really left on disk.
  std::string saved_hotkey() {
    std::ifstream in(data / "settings.json");
    return settings::parse_settings(std::string(std::istreambuf_iterator<char>(in), {}))->hotkey;
  }
};

// The tests that loop over cases make a Rig of their own for each case and leave this inherited
// one without an app. That way two apps never share the process-wide hook state.
class SetupTest : public ::testing::Test, public Rig {};

TEST_F(SetupTest, AFreshStartRunsTheWholeSequenceInOrder) {
  ASSERT_TRUE(setup());
  EXPECT_EQ(
      app->state_order(),
      (std::vector<std::string>{"FreezeState", "OriginWindow", "PenState", "CoopState",
                                "SessionState", "SmartAimCache", "StartupState", "SettingsState",
                                "HotkeyState", "FullscreenHotkeyState", "WindowHotkeyState",
                                "GrabHotkeyState", "DeliverNextHotkeyState"}));
  // The keys and the hook come first, then the windows in their order; the
  // bird is drawn by the platform before any of them.
  std::vector<std::string> order = {
      "stand-in perch",     "cursors restore",      "hotkeys.register Ctrl+space",
      "mouse_hook.start",   "foreground.start",     "build window overlay",
      "build window perch", "build window welcome", "welcome: show",
      "welcome: set_focus", "build window coop",    "timer 3000",
      "tray main",
  };
  // Compares neighbours only, which is enough to prove the whole order. Other entries may stand
  // between them.
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
  EXPECT_EQ(hotkeys.registered().size(), 5u);
  EXPECT_EQ(errs, "");
  // A start on defaults writes no settings file.
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_EQ(notice_after_3s().find("Tarvo note:"), std::string::npos);
  EXPECT_TRUE(fake.host.fake_window("welcome")->visible);
  EXPECT_FALSE(fake.host.trays.at("main").spec.visible);
  EXPECT_EQ(fake.host.fake_window("coop")->icon.width, 512u);
}

// Nothing in start-up waits for a page: by the time setup returns (before
// any page has painted) the keys are bound and a press of the trigger
// freezes the screen and cuts.
TEST_F(SetupTest, APressBeforeAnyPagePaintedFreezesAndCuts) {
  // Both starts bind the five keys and build the hub; they differ only in whether the welcome
  // window is shown.
  for (bool seen_welcome : {false, true}) {
    SCOPED_TRACE(seen_welcome ? "a later start" : "a first start");
    Rig r;
    r.write_settings(seen_welcome ? R"({"seen_welcome": true})" : "{}");
    ASSERT_TRUE(r.setup());
    EXPECT_EQ(r.hotkeys.registered().size(), 5u);
    EXPECT_EQ(r.count("build window coop"), 1u);
    EXPECT_EQ(r.count("welcome: show"), seen_welcome ? 0u : 1u);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(r.mouse.down(platform::MouseButton::X1, {100, 100}));
    // The drag from (100,100) to (300,200) is reported as left, top, width and height: 300 - 100 =
    // 200 and 200 - 100 = 100.
    r.mouse.move({300, 200});
    EXPECT_TRUE(r.mouse.up(platform::MouseButton::X1, {300, 200}));
    // The output is read only after this, as the mouse events leave work posted for the main
    // thread.
    r.fake.host.run_posted();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Tarvo snip triggered"), std::string::npos) << out;
    EXPECT_NE(out.find("rect=(100,100,200,100)"), std::string::npos) << out;
  }
}

// What is saved depends on why the key failed. A valid key held by another program stays in the
// file while the default is bound for this run, but text that is no accelerator is replaced by the
// default, even if that is held too. When the stored key is the default itself, it is not tried a
// second time, so only one line is printed.
TEST_F(SetupTest, HotkeyFallbacks) {
  struct Case {
    const char* name;
    std::string stored;  // the summon key in settings.json
    bool stored_held;    // another program holds the stored key
    bool default_held;   // ... and the default
    std::vector<std::string> lines;
    bool default_bound;
    std::string saved;  // the summon key in settings.json afterwards
  } cases[] = {
      {"valid and free", "Alt+K", false, false, {}, false, "Alt+K"},
      {"valid but held",
       "Alt+K",
       true,
       false,
       {"Tarvo: saved hotkey 'Alt+K' didn't bind: couldn't bind Alt+K: "},
       true,
       "Alt+K"},
      {"not an accelerator",
       "Alt+Nope",
       false,
       false,
       {"Tarvo: saved hotkey 'Alt+Nope' didn't bind: not a valid shortcut"},
       true,
       "CommandOrControl+Space"},
      {"not an accelerator, default held",
       "Alt+Nope",
       false,
       true,
       {"Tarvo: saved hotkey 'Alt+Nope' didn't bind: not a valid shortcut",
        "Tarvo: default hotkey 'CommandOrControl+Space' didn't bind either: couldn't bind "
        "CommandOrControl+Space: "},
       false,
       "CommandOrControl+Space"},
      {"the default itself held",
       "CommandOrControl+Space",
       false,
       true,
       {"Tarvo: saved hotkey 'CommandOrControl+Space' didn't bind: couldn't bind "
        "CommandOrControl+Space: "},
       false,
       "CommandOrControl+Space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.write_settings("{\"hotkey\": \"" + c.stored + "\"}");
    // Keys must be taken before setup() runs, because that is when binding is tried.
    if (c.stored_held) r.hotkeys.own_elsewhere(c.stored);
    if (c.default_held) r.hotkeys.own_elsewhere("CommandOrControl+Space");
    ASSERT_TRUE(r.setup());
    // Each search begins where the last match ended, so the lines must appear in the table's
    // order. After a miss the position stays, and the later lines are still checked.
    size_t pos = 0;
    for (const auto& line : c.lines) {
      size_t found = r.errs.find(line, pos);
      EXPECT_NE(found, std::string::npos) << line << "\n" << r.errs;
      pos = found == std::string::npos ? pos : found + line.size();
    }
    if (c.lines.empty()) {
      EXPECT_EQ(r.errs.find("didn't bind"), std::string::npos) << r.errs;
    }
    // A single line means that the default was bound or was the key that had just failed, so no
    // second complaint may follow.
    if (c.lines.size() == 1) {
      EXPECT_EQ(r.errs.find("didn't bind either"), std::string::npos) << r.errs;
    }
    EXPECT_EQ(r.hotkeys.is_registered("CommandOrControl+Space"), c.default_bound);
    EXPECT_EQ(r.saved_hotkey(), c.saved);
    // Only a failing role is named in the notice.
    EXPECT_EQ(r.notice_after_3s().find("Summon Tarvo") != std::string::npos, !c.lines.empty());
  }
}

// Two roles fail here but one line of output is expected, hence the count of newlines. The notice
// shows the short form: "Ctrl+Bad" does not occur inside the stored "CommandOrControl+Bad", so
// finding it proves the rewording.
TEST_F(SetupTest, OneNoticeNamesEveryUnboundRoleInOrder3sLater) {
  write_settings(R"({"hotkey": "Alt+Nope", "grab_hotkey": "CommandOrControl+Bad"})");
  ASSERT_TRUE(setup());
  std::string note = notice_after_3s();
  size_t summon = note.find("Summon Tarvo"), grab = note.find("Grab text");
  ASSERT_NE(summon, std::string::npos) << note;
  ASSERT_NE(grab, std::string::npos) << note;
  EXPECT_LT(summon, grab);
  EXPECT_NE(note.find("Ctrl+Bad"), std::string::npos) << note;
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1);
  EXPECT_NE(errs.find("Tarvo: saved text-grab hotkey 'CommandOrControl+Bad' didn't bind"),
            std::string::npos)
      << errs;
}

// The hotkey service, the overlay, the perch and the hub are required, and without one of them
// setup returns an error. The welcome window is the exception, and its failure lets the start go
// on.
TEST_F(SetupTest, FatalAndIgnoredFailures) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    bool ok;
  } cases[] = {
      {"no hotkey facility", [](Rig& t) { t.fake.platform().hotkeys = nullptr; }, false},
      {"no overlay", [](Rig& t) { t.fake.host.failing_builds.insert("overlay"); }, false},
      {"no perch", [](Rig& t) { t.fake.host.failing_builds.insert("perch"); }, false},
      {"no hub", [](Rig& t) { t.fake.host.failing_builds.insert("coop"); }, false},
      {"no welcome", [](Rig& t) { t.fake.host.failing_builds.insert("welcome"); }, true},
  };
  for (const auto& c : cases) {
    Rig r;
    // Each fault is put in place before setup(), on a fresh rig, so the cases cannot affect one
    // another.
    c.arrange(r);
    EXPECT_EQ(bool(r.setup()), c.ok) << c.name;
  }
}

TEST_F(SetupTest, ASeenWelcomeStaysHiddenAndTheStalePerchFileGoes) {
  write_settings(R"({"seen_welcome": true, "tray_icon": true})");
  // This relies on write_settings having created the folder, because the stream would not.
  std::ofstream(data / "perch.json") << "{}";
  ASSERT_TRUE(setup());
  EXPECT_NE(fake.host.fake_window("welcome"), nullptr);
  // The window is built in either case; seen_welcome only keeps it from being shown.
  EXPECT_FALSE(fake.host.fake_window("welcome")->visible);
  EXPECT_FALSE(fs::exists(data / "perch.json"));
  EXPECT_TRUE(fake.host.trays.at("main").spec.visible);
}

// One unknown part spoils the whole modifier: the "alt" in "alt+hyper" is not picked out, and the
// fallback replaces the full text. The test follows it to both places it must reach, the saved
// file and the mask that the mouse hook reads.
TEST_F(SetupTest, AnUnreadableFastModifierFallsBackToAlt) {
  write_settings(R"({"fast_modifier": "alt+hyper", "mouse_button": "X2"})");
  ASSERT_TRUE(setup());
  EXPECT_NE(errs.find("Tarvo: saved fast_modifier 'alt+hyper' unreadable; using Alt"),
            std::string::npos);
  std::ifstream in(data / "settings.json");
  EXPECT_EQ(
      settings::parse_settings(std::string(std::istreambuf_iterator<char>(in), {}))->fast_modifier,
      "alt");
  EXPECT_EQ(settings::mouse_hook_shared().fast_modifier_mask.load(), 2);
  EXPECT_EQ(settings::mouse_hook_shared().trigger_button.load(), 0);
}

}  // namespace
}  // namespace tarvo::app
