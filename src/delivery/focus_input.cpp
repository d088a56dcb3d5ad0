#include "delivery/focus_input.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "delivery/tiers.h"
#include "platform/platform.h"
#include "settings/foreground.h"
#include "util/log.h"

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
// How long a paste of a text round waits for the target to read it.
constexpr uint64_t kPasteFetchMs = 2000;
constexpr uint64_t kEarlyReadMs = 300;
// Reading every form of the user's clipboard before a round replaces it.
constexpr uint64_t kRoundKeepMs = 1500;
// Longer than this, a typed round keeps the user waiting (5,000 characters
// typed for about 17 s); it is pasted instead.
constexpr size_t kTypedMaxChars = 200;
// A pasted picture that its application keeps selected shows so within this.
constexpr uint64_t kPictureShownMs = 1500;
constexpr uint64_t kPicturePollMs = 100;
constexpr uint64_t kPictureFetchMs = 2000;

// Applications that keep a pasted picture selected, so that the next paste
// replaces it: the office suite's documents, drawings and slides.
constexpr const char* kKeepsPastedPictureSelected[] = {"soffice.bin", "soffice"};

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

// The text through the clipboard, in one piece. A terminal's paste key
// (Shift+Insert) reads the primary selection or the clipboard; typed, each
// line break would be an Enter that runs the line, and a shell with
// bracketed paste runs nothing pasted.
Status paste_text(app::App& app, const std::string& text, bool terminal) {
  std::lock_guard<std::mutex> typing(type_lock());
  platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
  Result<std::shared_ptr<const platform::ClipboardKeep>> kept = clip.keep(terminal, kRoundKeepMs);
  if (!kept)
    err_line("Tarvo: the clipboard could not be kept before a text round: {}", kept.error());
  else if ((*kept)->partial())
    err_line("Tarvo: some forms of the clipboard could not be read before a text round");
  auto write = [&] { return terminal ? clip.set_paste_text(text, true) : clip.set_text(text, true); };
  auto give_back = [&] {
    if (!kept) return;
    if (Status s = clip.give_back(**kept, false); !s)
      err_line("Tarvo: the clipboard could not be given back after a text round: {}", s.error());
  };
  if (Status s = write(); !s) return s;
  // Some programs read a new clipboard at once (a browser's own monitor, which
  // then keeps the text for its paste); only a request after the chord is
  // the target's paste.
  clip.wait_fetched_after(0, kEarlyReadMs);
  const int early = clip.last_write_fetches();
  Status sent;
  if (!clip.holds_last_write() && (!write() || !clip.holds_last_write()))
    sent = err(kClipboardTaken);
  else
    sent = terminal ? send_chord(app, Key::Shift, Key::Insert) : send_chord(app, Key::Control, Key::V);
  if (!sent) {
    give_back();
    return sent;
  }
  // The clipboard goes back only once the target has the round.
  clip.wait_fetched_after(early, terminal ? kTerminalFetchMs : kPasteFetchMs);
  const bool fetched = clip.last_write_fetches() > early;
  give_back();
  if (!fetched) return err("the paste was not taken: nothing read the text");
  return Status();
}

size_t utf8_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Typing is the road only where it cannot change the text or leave the field.
bool safe_to_type(app::App& app, const std::string& text) {
  if (text.find_first_of("\t\r\n") != std::string::npos) return false;
  if (utf8_chars(text) > kTypedMaxChars) return false;
  return classify_focus(app).kind == FocusKind::TextField;
}

bool keeps_pasted_picture_selected(const std::optional<std::string>& exe) {
  if (!exe) return false;
  for (const char* name : kKeepsPastedPictureSelected)
    if (ascii_iequals(*exe, name)) return true;
  return false;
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

Status send_paste_of_own_write(app::App& app, const std::function<Status()>& write_again) {
  platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
  if (!clip.holds_last_write()) {
    if (Status s = write_again(); !s) return s;
    if (!clip.holds_last_write()) return err(kClipboardTaken);
  }
  return send_paste_keys(app);
}

void let_go_of_pasted_picture(app::App& app, const std::optional<std::string>& exe) {
  if (!keeps_pasted_picture_selected(exe)) return;
  platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
  clip.wait_fetched(kPictureFetchMs);
  if (!clip.last_write_fetched()) return;  // nothing was pasted to let go of
  // The picture is selected once the application has inserted it; where the
  // accessibility layer cannot tell, the key is sent after the wait all the
  // same (in the text it moves nothing).
  platform::FocusService* focus = app.platform().focus;
  platform::Clock& clock = app.clock();
  const uint64_t start = clock.steady_ms();
  while (focus != nullptr) {
    Result<platform::FocusedElement> e = focus->focused_element(kFocusReadTimeoutMs);
    if (e && (e->control_type == "image" || e->control_type == "graphic")) break;
    if (clock.steady_ms() - start >= kPictureShownMs) break;
    clock.sleep_ms(kPicturePollMs);
  }
  wait_modifiers_released(app);
  platform::Input& in = platform::need(app.platform().input, "input");
  HeldAside aside(platform::need(app.platform().pointer, "pointer"), in);
  if (Status s = aside.lift(Key::Escape); !s) {
    err_line("Tarvo: the pasted picture stays selected: {}", s.error());
    return;
  }
  Synth synth(in);
  if (Status s = synth.click(Key::Escape); !s)
    err_line("Tarvo: the pasted picture stays selected: {}", s.error());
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
    return paste_text(app, one_break_per_line(text), true);
  if (safe_to_type(app, text)) return type_text(app, text);
  return paste_text(app, one_break_per_line(text), false);
}

}  // namespace tarvo::delivery
