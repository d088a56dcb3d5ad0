#include "delivery/focus_input.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "delivery/tiers.h"
#include "platform/platform.h"
#include "settings/foreground.h"

namespace tarvo::delivery {
namespace {

using platform::Key;

constexpr uint64_t kFocusVerifyMs = 120;
constexpr uint64_t kModifierWaitMs = 1200;
constexpr uint64_t kModifierPollMs = 20;
constexpr uint64_t kTypeWaitMs = 3000;
constexpr uint64_t kTypePollMs = 40;
constexpr uint64_t kCodeSettleMs = 300;
constexpr uint64_t kNoFieldSettleMs = 600;
constexpr uint64_t kSettlePollMs = 110;
constexpr uint64_t kTerminalFetchMs = 1000;

bool any_down(platform::Pointer& keys, std::initializer_list<Key> which) {
  for (Key k : which)
    if (keys.key_down(k)) return true;
  return false;
}

// One use of the input synthesiser. Whatever it still holds down when it is
// dropped is let go, so a failure midway never leaves a key held.
class Synth {
 public:
  explicit Synth(platform::Input& in) : in_(in) {}
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;
  ~Synth() {
    for (Key k : held_) (void)in_.key(k, false);
  }

  Status press(Key k) {
    Status s = in_.key(k, true);
    if (s) held_.insert(k);
    return s;
  }
  Status release(Key k) {
    Status s = in_.key(k, false);
    if (s) held_.erase(k);
    return s;
  }
  Status click(Key k) {
    Status s = press(k);
    if (!s) return s;
    return release(k);
  }

 private:
  platform::Input& in_;
  std::set<Key> held_;
};

// The user's own hold of modifier keys, let go of for a synthetic chord and
// taken up again after it, so the target sees exactly the chord.
class HeldAside {
 public:
  HeldAside(platform::Pointer& keys, platform::Input& in) : keys_(keys), in_(in) {}
  HeldAside(const HeldAside&) = delete;
  HeldAside& operator=(const HeldAside&) = delete;
  ~HeldAside() {
    for (Key k : lifted_) (void)in_.take_up_again(k);
  }

  // Fails when a held key cannot be let go of: the chord would reach the
  // target with it (Ctrl+Alt+V is no paste). A hold of the chord's own
  // modifier is left alone: the chord is the same with it, and the user
  // may be pressing a shortcut of their own with it meanwhile.
  Status lift(Key chord_modifier) {
    for (Key k : {Key::Control, Key::Alt, Key::Shift, Key::Super}) {
      if (k == chord_modifier || !keys_.key_down(k)) continue;
      if (Status s = in_.let_go(k); !s) return s;
      lifted_.push_back(k);
    }
    for (Key k : lifted_)
      if (keys_.key_down(k)) return err("a modifier key stayed held");
    return Status();
  }

 private:
  platform::Pointer& keys_;
  platform::Input& in_;
  std::vector<Key> lifted_;
};

Status send_chord(app::App& app, Key modifier, Key letter) {
  wait_modifiers_released(app);
  platform::Input& in = platform::need(app.platform().input, "input");
  HeldAside aside(platform::need(app.platform().pointer, "pointer"), in);
  if (Status s = aside.lift(modifier); !s) return s;
  Synth synth(in);
  if (Status s = synth.press(modifier); !s) return s;
  Status clicked = synth.click(letter);
  Status released = synth.release(modifier);
  if (!clicked) return clicked;
  return released;
}

// Lines typed into a field: a CRLF pair is one line break, not two.
std::string one_break_per_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// A terminal's paste key reads the text; typed, each line break would be an
// Enter that runs the line. A shell with bracketed paste runs nothing pasted.
Status paste_into_terminal(app::App& app, const std::string& text) {
  std::lock_guard<std::mutex> typing(type_lock());
  platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
  if (Status s = clip.set_paste_text(text, true); !s) return s;
  if (Status s = send_chord(app, Key::Shift, Key::Insert); !s) return s;
  // The next round must not replace this one before the terminal read it.
  clip.wait_fetched(kTerminalFetchMs);
  return Status();
}

}  // namespace

std::mutex& type_lock() {
  static std::mutex m;
  return m;
}

Status restore_origin_focus(app::App& app, std::optional<platform::WindowId> window) {
  if (!window || *window == 0) return err("no origin window recorded");
  platform::WindowQueries& windows = platform::need(app.platform().windows, "windows");
  (void)windows.set_foreground(*window);
  app.clock().sleep_ms(kFocusVerifyMs);
  std::optional<platform::WindowId> fg = windows.foreground_window();
  if (fg && *fg == *window) return Status();
  return err(fmt::format("origin window did not regain focus (foreground={:#x}, origin={:#x})",
                         fg.value_or(0), *window));
}

void wait_modifiers_released(app::App& app) {
  platform::Pointer& keys = platform::need(app.platform().pointer, "pointer");
  platform::Clock& clock = app.clock();
  const uint64_t start = clock.steady_ms();
  while (any_down(keys, {Key::Alt, Key::Shift, Key::Super})) {
    if (clock.steady_ms() - start >= kModifierWaitMs) return;
    clock.sleep_ms(kModifierPollMs);
  }
}

FocusReading wait_focus_settled(app::App& app) {
  platform::Clock& clock = app.clock();
  const uint64_t start = clock.steady_ms();
  while (true) {
    FocusReading r = classify_focus(app);
    const uint64_t passed = clock.steady_ms() - start;
    switch (r.kind) {
      case FocusKind::TextField:
      case FocusKind::Terminal:
        return r;
      case FocusKind::CodeField:
        if (passed >= kCodeSettleMs) return r;
        break;
      case FocusKind::NoTextField:
        if (passed >= kNoFieldSettleMs) return r;
        break;
    }
    clock.sleep_ms(kSettlePollMs);
  }
}

Status send_paste_keys(app::App& app) {
  return send_chord(app, Key::Control, Key::V);
}

Status send_copy_keys(app::App& app) {
  return send_chord(app, Key::Control, Key::C);
}

Status type_text(app::App& app, const std::string& text) {
  std::lock_guard<std::mutex> typing(type_lock());
  platform::Pointer& keys = platform::need(app.platform().pointer, "pointer");
  platform::Clock& clock = app.clock();
  const uint64_t start = clock.steady_ms();
  while (any_down(keys, {Key::Control, Key::Alt, Key::Shift, Key::Super})) {
    if (clock.steady_ms() - start >= kTypeWaitMs) return err("a modifier key stayed held");
    clock.sleep_ms(kTypePollMs);
  }
  return platform::need(app.platform().input, "input").type_text(one_break_per_line(text));
}

std::optional<platform::WindowId> keyboard_window(app::App& app) {
  return settings::outside_window(platform::need(app.platform().windows, "window queries"));
}

Status deliver_text(app::App& app, std::optional<platform::WindowId> into,
                    const std::string& text) {
  if (into && *into != 0 && is_terminal_window(app, *into, window_exe_name(app, *into)))
    return paste_into_terminal(app, one_break_per_line(text));
  return type_text(app, text);
}

}  // namespace tarvo::delivery
