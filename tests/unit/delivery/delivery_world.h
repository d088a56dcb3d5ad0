/*
 * Builds one self-contained world per test: the fakes are members, and the App gets a platform
 * whose pointers lead back to them. A test scripts a fake, calls delivery code with the App, then
 * reads the outcome from the fake itself or from the log that most of them share. Time is the fake
 * clock's, so waits can be measured exactly.
 */
#pragma once
// An App on the fake with every service delivery uses, the settings and the
// Coop registered, a hub window, and two scripted applications.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.h"
#include "coop/coop_state.h"
#include "platform/fake/fake_app_catalog.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_focus.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_pointer.h"
#include "platform/fake/fake_window_queries.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo::delivery::testing {

// The fake log prints a handle in decimal while error texts use hex: this one appears as 81 in one
// and 0x51 in the other.
inline constexpr platform::WindowId kSlack = 0x51;    // always
inline constexpr platform::WindowId kCode = 0xC0;     // smart
inline constexpr platform::WindowId kNotes = 0x70;    // ask
inline constexpr platform::WindowId kChrome = 0xB0;   // a browser
inline constexpr platform::WindowId kFiles = 0xE0;    // explorer.exe: never
inline constexpr platform::WindowId kMystery = 0x99;  // its process cannot be read

// Fills alpha with 0x80 like the colours. Widening before the multiplication keeps it out of
// 32-bit arithmetic; 3 by 2 gives 24 bytes.
inline platform::Image image(uint32_t w, uint32_t h) {
  platform::Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * h * 4, 0x80);
  return img;
}

inline platform::FocusedElement element(std::string type, std::string name, std::string cls = "") {
  return platform::FocusedElement{std::move(type), std::move(name), std::move(cls), std::nullopt};
}

class DeliveryWorld {
 public:
  // Notes starts in the foreground, so a test that restores focus to Slack has a real change to
  // make.
  DeliveryWorld() {
    settings::register_settings_state(app, settings::default_settings());
    app.manage<coop::CoopState>({});
    (void)fake.host.build_window(platform::WindowSpec{.label = "coop"});
    add(kSlack, 11, "C:\\Apps\\slack.exe", "general");
    add(kCode, 12, "C:\\Apps\\Code.exe", "main.cpp");
    add(kNotes, 13, "C:\\Apps\\notes.exe", "todo");
    add(kChrome, 14, "C:\\Apps\\chrome.exe", "news");
    add(kFiles, 15, "C:\\Windows\\explorer.exe", "Downloads");
    windows.add_window({kMystery, 0, "", "?", std::nullopt, true});
    windows.set_foreground_window(kNotes);
    // Lets key events sent through the fake input change which keys count as held. Without this
    // link a synthetic release leaves the key down.
    input.keyboard = &keys;
  }

  void add(platform::WindowId id, uint32_t pid, std::string exe, std::string title) {
    windows.add_window({id, pid, std::move(exe), std::move(title), std::nullopt, true});
  }

  uint64_t now() { return fake.clock.steady_ms(); }

  // Returns a copy, so a snapshot taken before a call does not show what the call changed.
  coop::CoopData coop() { return app.state<coop::CoopState>().lock()->data; }
  settings::Settings settings() { return settings::current_settings(app); }
  // Edits the settings in memory and skips the checks of the normal setters; nothing here writes
  // the settings file.
  void change(const std::function<void(settings::Settings&)>& f) {
    f(app.state<settings::SettingsState>().lock()->settings);
  }

  std::filesystem::path data_root() const { return dir.path() / "local" / "com.tarvo.desktop"; }

  // A missing file counts as zero lines, since the stream fails to open and the loop never runs.
  size_t event_lines() {
    std::ifstream in(data_root() / "insights" / "events.jsonl");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }

  // Makes every Coop write fail: the folder's name is taken by a file.
  void break_coop() {
    // The parent must exist, as opening a stream creates no folders. Call this before a Coop
    // folder exists, or the file cannot take its name.
    std::filesystem::create_directories(data_root());
    std::ofstream(data_root() / "Coop") << "not a folder";
  }

  size_t attention_requests() { return fake.log.count("coop: request_user_attention"); }

  // Declaration order matters: the fakes need the directory and the log, and the App, declared
  // last, is destroyed before the fakes it points to.
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakeWindowQueries windows{fake.log};
  platform::fake::FakePointer keys;
  platform::fake::FakeInput input{fake.log};
  platform::fake::FakeClipboard clipboard{fake.log};
  platform::fake::FakeFocus focus{fake.log};
  platform::fake::FakeAppCatalog catalog;
  app::App app{[this] {
    platform::Platform p = fake.platform();
    p.windows = &windows;
    p.pointer = &keys;
    p.input = &input;
    p.clipboard = &clipboard;
    p.focus = &focus;
    p.apps = &catalog;
    return p;
  }()};
};

}  // namespace tarvo::delivery::testing
