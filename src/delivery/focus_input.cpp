#include "delivery/focus_input.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "platform/platform.h"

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

Status send_chord(app::App& app, Key letter, bool shift = false) {
  wait_modifiers_released(app);
  Synth synth(platform::need(app.platform().input, "input"));
  if (Status s = synth.press(Key::Control); !s) return s;
  Status clicked = shift ? synth.press(Key::Shift) : Status();
  if (clicked) clicked = synth.click(letter);
  Status released = shift ? synth.release(Key::Shift) : Status();
  Status ctrl_up = synth.release(Key::Control);
  if (!clicked) return clicked;
  if (!released) return released;
  return ctrl_up;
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
  return send_chord(app, Key::V);
}

Status send_copy_keys(app::App& app) {
  return send_chord(app, Key::C);
}

Status send_terminal_copy_keys(app::App& app) {
  return send_chord(app, Key::C, true);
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
  return platform::need(app.platform().input, "input").type_text(text);
}

}  // namespace tarvo::delivery
