#include "platform/linux/x11_input.h"

#include <X11/XKBlib.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"
#include "platform/linux/x11_keys.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {
namespace {

// Between typed characters, so slow receivers keep up.
constexpr useconds_t kKeyGapUs = 3000;
// A receiver may look a key's symbol up only when it gets to the key, so a
// spare keycode keeps its binding for a while after the last key went out.
constexpr auto kRestoreDelay = std::chrono::milliseconds(400);

// The keysym that types a character; NoSymbol for control characters that no
// key stands for.
KeySym keysym_for_char(gunichar c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return NoSymbol;
  if (c < 0x100) return KeySym(c);
  return KeySym(0x01000000 | c);
}

}  // namespace

struct X11Input::Impl {
  Display* d = nullptr;
  // Spare keycodes bound to characters the layout lacks, with the symbols
  // each had before. They go back shortly after the typing run (see
  // kRestoreDelay), and at the latest when the program ends.
  struct Bound {
    KeyCode code;
    KeySym sym;
    uint64_t used;
    std::vector<KeySym> original;
  };
  std::vector<Bound> bound;
  uint64_t tick = 0;
  // The keys of the user's holds we let go of, to be pressed again.
  std::map<Key, std::vector<KeyCode>> let_go;
  std::optional<std::chrono::steady_clock::time_point> restore_due;

  ~Impl() {
    if (d == nullptr) return;
    restore_keycodes();
    x11::forget_display(d);
    XCloseDisplay(d);
  }

  void restore_keycodes() {
    restore_due.reset();
    if (bound.empty() || d == nullptr) return;
    for (Bound& b : bound)
      XChangeKeyboardMapping(d, b.code, int(b.original.size()), b.original.data(), 1);
    bound.clear();
    XSync(d, False);
  }

  Status open() {
    if (d != nullptr) return Status();
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return err("cannot open the X display for key input");
    x11::own_display(d);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
      return err("the X server has no XTEST extension for key input");
    return Status();
  }

  Status press(KeyCode code, bool down) {
    if (!XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime))
      return err("the X server refused a key event");
    return Status();
  }

  Status type(const std::string& utf8) {
    // The characters as keysyms.
    std::vector<KeySym> wanted;
    const char* p = utf8.c_str();
    const char* end = p + utf8.size();
    while (p < end) {
      gunichar c = g_utf8_get_char_validated(p, end - p);
      if (c == gunichar(-1) || c == gunichar(-2)) return err("the text to type is not valid UTF-8");
      if (KeySym ks = keysym_for_char(c); ks != NoSymbol) wanted.push_back(ks);
      p = g_utf8_next_char(p);
    }
    if (wanted.empty()) return Status();

    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
    if (map == nullptr || per < 1) return err("cannot read the keyboard layout");
    XModifierKeymap* mods = XGetModifierMapping(d);
    auto is_modifier = [&](KeyCode code) {
      if (mods == nullptr) return false;
      for (int i = 0; i < 8 * mods->max_keypermod; ++i)
        if (mods->modifiermap[i] == code) return true;
      return false;
    };
    auto sym_at = [&](int code, int level) { return map[(code - min) * per + level]; };

    struct Stroke {
      KeyCode code;
      bool shift;
    };
    std::vector<Stroke> strokes;
    std::vector<KeySym> to_bind;
    std::vector<KeyCode> used_now;
    Status result;
    for (KeySym ks : wanted) {
      std::optional<Stroke> s;
      for (int code = min; code <= max && !s; ++code)
        if (sym_at(code, 0) == ks) s = Stroke{KeyCode(code), false};
      for (int code = min; code <= max && !s && per > 1; ++code)
        if (sym_at(code, 1) == ks) s = Stroke{KeyCode(code), true};
      if (!s) {
        auto b =
            std::find_if(bound.begin(), bound.end(), [&](const Bound& x) { return x.sym == ks; });
        if (b == bound.end()) {
          // A spare keycode: no symbols and no modifier role.
          std::optional<KeyCode> spare;
          for (int code = max; code >= min && !spare; --code) {
            bool empty = true;
            for (int l = 0; l < per && empty; ++l) empty = sym_at(code, l) == NoSymbol;
            bool ours = std::any_of(bound.begin(), bound.end(),
                                    [&](const Bound& x) { return x.code == code; });
            if (empty && !ours && !is_modifier(KeyCode(code))) spare = KeyCode(code);
          }
          if (!spare) {
            // Reuse the binding used longest ago, unless this text needs it.
            auto oldest = bound.end();
            for (auto it = bound.begin(); it != bound.end(); ++it)
              if (std::find(used_now.begin(), used_now.end(), it->code) == used_now.end() &&
                  (oldest == bound.end() || it->used < oldest->used))
                oldest = it;
            if (oldest == bound.end()) {
              result = err("the keyboard has no spare key left for this text");
              break;
            }
            spare = oldest->code;
          }
          std::vector<KeySym> original(size_t(per), NoSymbol);
          auto kept = std::find_if(bound.begin(), bound.end(),
                                   [&](const Bound& x) { return x.code == *spare; });
          if (kept != bound.end()) {
            original = kept->original;  // a reused binding keeps the first original
            bound.erase(kept);
          } else {
            for (int l = 0; l < per; ++l) original[size_t(l)] = sym_at(*spare, l);
          }
          std::vector<KeySym> row(size_t(per), NoSymbol);
          row[0] = ks;
          if (per > 1) row[1] = ks;
          XChangeKeyboardMapping(d, *spare, per, row.data(), 1);
          bound.push_back({*spare, ks, 0, std::move(original)});
          b = bound.end() - 1;
        }
        b->used = ++tick;
        s = Stroke{b->code, false};
      }
      used_now.push_back(s->code);
      strokes.push_back(*s);
    }
    if (mods != nullptr) XFreeModifiermap(mods);
    XFree(map);
    if (!result) return result;
    XSync(d, False);

    // The text arrives exactly as given: Caps Lock would turn the case of
    // letters and another keyboard group would give other symbols for the
    // same keys, so both are set aside for the run and put back after it.
    XkbStateRec state{};
    bool have_state = XkbGetState(d, XkbUseCoreKbd, &state) == Success;
    bool caps = have_state && (state.locked_mods & LockMask) != 0;
    bool group = have_state && state.locked_group != 0;
    if (caps) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    if (group) XkbLockGroup(d, XkbUseCoreKbd, XkbGroup1Index);

    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    x11::ErrorCheck check(d);
    for (const Stroke& s : strokes) {
      if (s.shift && shift != 0) result = press(shift, true);
      if (result) result = press(s.code, true);
      if (result) result = press(s.code, false);
      if (s.shift && shift != 0) {
        Status up = press(shift, false);
        if (result) result = up;
      }
      if (!result) break;
      XFlush(d);
      usleep(kKeyGapUs);
    }
    if (int e = check.check(); e != 0 && result)
      result = err(fmt::format("the X server refused a key event (error {})", e));
    if (caps) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    if (group) XkbLockGroup(d, XkbUseCoreKbd, state.locked_group);
    XSync(d, False);
    if (!bound.empty()) restore_due = std::chrono::steady_clock::now() + kRestoreDelay;
    return result;
  }
};

X11Input::X11Input() : impl_(std::make_unique<Impl>()) {}

X11Input::~X11Input() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  restore_cv_.notify_all();
  if (restorer_.joinable()) restorer_.join();
}

void X11Input::restore_when_due() {
  std::unique_lock<std::mutex> g(m_);
  while (!stopping_) {
    if (!impl_->restore_due) {
      restore_cv_.wait(g);
      continue;
    }
    // A newer run moves the time on; wake again then.
    auto due = *impl_->restore_due;
    if (restore_cv_.wait_until(g, due) == std::cv_status::timeout && impl_->restore_due &&
        *impl_->restore_due <= std::chrono::steady_clock::now())
      impl_->restore_keycodes();
  }
}

Status X11Input::key(Key k, bool down) {
  std::lock_guard<std::mutex> g(m_);
  if (k == Key::Dummy) return Status();
  if (Status s = impl_->open(); !s) return s;
  KeyCode code = XKeysymToKeycode(impl_->d, own_keysym(k));
  // A keyboard without the right-hand key: the key the user would hold.
  for (KeySym sym : keysyms_of(k))
    if (code == 0) code = XKeysymToKeycode(impl_->d, sym);
  if (code == 0)
    return err(fmt::format("no key on this keyboard gives {}", XKeysymToString(own_keysym(k))));
  x11::ErrorCheck check(impl_->d);
  Status s = impl_->press(code, down);
  if (int e = check.check(); e != 0 && s)
    return err(fmt::format("the X server refused a key event (error {})", e));
  return s;
}

Status X11Input::let_go(Key k) {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return s;
  char keys[32] = {};
  XQueryKeymap(impl_->d, keys);
  x11::ErrorCheck check(impl_->d);
  std::vector<KeyCode>& held = impl_->let_go[k];
  Status s;
  for (KeySym sym : keysyms_of(k)) {
    KeyCode c = XKeysymToKeycode(impl_->d, sym);
    if (c == 0 || (keys[c / 8] & (1 << (c % 8))) == 0 ||
        std::find(held.begin(), held.end(), c) != held.end())
      continue;
    if (s = impl_->press(c, false); !s) break;
    held.push_back(c);
  }
  XSync(impl_->d, False);
  if (int e = check.check(); e != 0 && s)
    return err(fmt::format("the X server refused a key event (error {})", e));
  return s;
}

Status X11Input::take_up_again(Key k) {
  std::lock_guard<std::mutex> g(m_);
  auto held = impl_->let_go.find(k);
  if (held == impl_->let_go.end()) return Status();
  std::vector<KeyCode> codes = std::move(held->second);
  impl_->let_go.erase(held);
  if (Status s = impl_->open(); !s) return s;
  x11::ErrorCheck check(impl_->d);
  Status s;
  for (KeyCode c : codes)
    if (Status p = impl_->press(c, true); !p && s) s = p;
  XSync(impl_->d, False);
  if (int e = check.check(); e != 0 && s)
    return err(fmt::format("the X server refused a key event (error {})", e));
  return s;
}

Status X11Input::type_text(const std::string& utf8) {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return s;
  Status s = impl_->type(utf8);
  if (impl_->restore_due) {
    if (!restorer_.joinable()) {
      try {
        restorer_ = std::thread([this] { restore_when_due(); });
      } catch (const std::system_error& e) {
        // Without the thread the bindings stay until the program ends.
        err_line("Tarvo: typed keys stay bound until exit: {}", e.what());
      }
    }
    restore_cv_.notify_all();
  }
  return s;
}

}  // namespace tarvo::platform::linux_backend
