#include "platform/linux/x11_hotkeys.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

// XKBlib declares its functions with Xlib's Status macro.
#define Status int
#include <X11/XKBlib.h>
#undef Status
#include <X11/keysym.h>

#include "platform/accelerator_text.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_window_queries.h"

namespace tarvo::platform::x11 {
namespace {

unsigned mask_of(Display* d, XModifierKeymap* map, std::initializer_list<KeySym> syms,
                 unsigned fallback) {
  for (KeySym sym : syms) {
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) continue;
    for (int mod = 0; mod < 8; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
  }
  return fallback;
}

gboolean readable(gint, GIOCondition, gpointer self) {
  static_cast<X11Hotkeys*>(self)->drain();
  return G_SOURCE_CONTINUE;
}

}  // namespace

XModifiers modifier_masks(Display* d) {
  XModifiers m;
  if (XModifierKeymap* map = XGetModifierMapping(d)) {
    m.alt = mask_of(d, map, {XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
    m.super = mask_of(d, map, {XK_Super_L, XK_Super_R}, Mod4Mask);
    m.numlock = mask_of(d, map, {XK_Num_Lock}, Mod2Mask);
    XFreeModifiermap(map);
  }
  m.variants[0] = 0;
  m.variants[1] = LockMask;
  m.variants[2] = m.numlock;
  m.variants[3] = LockMask | m.numlock;
  return m;
}

unsigned x_mask(uint32_t mods, const XModifiers& m) {
  unsigned out = 0;
  if (mods & kModCtrl) out |= ControlMask;
  if (mods & kModAlt) out |= m.alt;
  if (mods & kModShift) out |= ShiftMask;
  if (mods & kModSuper) out |= m.super;
  return out;
}

uint32_t mods_from_state(unsigned state, const XModifiers& m) {
  uint32_t out = 0;
  if (state & ControlMask) out |= kModCtrl;
  if (state & m.alt) out |= kModAlt;
  if (state & ShiftMask) out |= kModShift;
  if (state & m.super) out |= kModSuper;
  return out;
}

namespace {
X11Hotkeys* g_sink = nullptr;
}  // namespace

X11Hotkeys::~X11Hotkeys() {
  if (g_sink == this) g_sink = nullptr;
  if (watch_ != 0) g_source_remove(watch_);
  if (d_ != nullptr) {
    forget_display(d_);
    XCloseDisplay(d_);
  }
}

Display* X11Hotkeys::display() {
  if (!tried_) {
    tried_ = true;
    d_ = open_own_display();
    if (d_ != nullptr) {
      mods_ = modifier_masks(d_);
      // A held key repeats as presses only, so a repeat is told from a new press.
      XkbSetDetectableAutoRepeat(d_, True, nullptr);
      watch_ = g_unix_fd_add(ConnectionNumber(d_), G_IO_IN, readable, this);
    }
  }
  return d_;
}

Result<Shortcut> X11Hotkeys::parse(const std::string& accelerator) {
  auto parts = split_accelerator(accelerator);
  if (!parts) return Error{parts.error()};
  KeySym sym = XStringToKeysym(parts->keysym_name.c_str());
  if (sym == NoSymbol) return err(fmt::format("'{}' is not a key name", parts->keysym_name));
  Shortcut s;
  s.mods = parts->mods;
  s.key = uint32_t(sym);
  s.id = shortcut_id(s.mods, s.key);
  return s;
}

Status X11Hotkeys::register_shortcut(const Shortcut& s) {
  Display* d = display();
  if (d == nullptr) return err("no X display");
  KeyCode code = XKeysymToKeycode(d, KeySym(s.key));
  if (code == 0) return err("no key on this keyboard makes that symbol");
  Combo combo{x_mask(s.mods, mods_), code};
  // The server lets one client grab a combination twice; refuse it here, as
  // another program's grab would be refused.
  if (registry_.count(combo)) return err("the combination is already registered by Tarvo");
  ::Window root = DefaultRootWindow(d);
  int code_seen = 0;
  int done = 0;
  for (; done < 4; ++done) {
    ErrorCheck ec(d);
    XGrabKey(d, code, combo.mask | mods_.variants[done], root, False, GrabModeAsync, GrabModeAsync);
    code_seen = ec.check();
    if (code_seen != 0) break;
  }
  if (code_seen != 0) {
    for (int i = 0; i < done; ++i) XUngrabKey(d, code, combo.mask | mods_.variants[i], root);
    XSync(d, False);
    schedule_drain();
    if (code_seen == BadAccess) return err("another program has grabbed the combination");
    return err(fmt::format("the X server refused the grab (error {})", code_seen));
  }
  registry_[combo] = s;
  schedule_drain();
  return Status();
}

Status X11Hotkeys::unregister_shortcut(const Shortcut& s) {
  Display* d = display();
  if (d == nullptr) return err("no X display");
  KeyCode code = XKeysymToKeycode(d, KeySym(s.key));
  Combo combo{x_mask(s.mods, mods_), code};
  auto it = registry_.find(combo);
  if (code == 0 || it == registry_.end()) return err("the shortcut is not registered");
  registry_.erase(it);
  ::Window root = DefaultRootWindow(d);
  ErrorCheck ec(d);
  for (unsigned v : mods_.variants) XUngrabKey(d, code, combo.mask | v, root);
  int failed = ec.check();
  schedule_drain();
  if (failed != 0) return err(fmt::format("the X server refused the ungrab (error {})", failed));
  return Status();
}

X11Hotkeys* grabbed_key_sink() {
  return g_sink;
}

void X11Hotkeys::set_handler(std::function<void(const Shortcut&, KeyEventState)> h) {
  handler_ = std::move(h);
  g_sink = handler_ ? this : nullptr;
  display();
}

void X11Hotkeys::schedule_drain() {
  // An XSync may have queued events without the socket becoming readable again.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<X11Hotkeys*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this);
}

void X11Hotkeys::drain() {
  if (d_ == nullptr) return;
  while (XPending(d_) > 0) {
    XEvent e;
    XNextEvent(d_, &e);
    if (e.type == KeyPress || e.type == KeyRelease)
      (void)key_event(e.type == KeyPress, e.xkey.keycode, e.xkey.state);
  }
}

bool X11Hotkeys::key_event(bool press, unsigned keycode, unsigned state) {
  const unsigned locks = LockMask | mods_.numlock;
  KeyCode code = KeyCode(keycode);
  if (press) {
    auto it = registry_.find(Combo{state & ~locks & 0xffu, code});
    if (it == registry_.end()) return false;
    // A repeat of a held key is not a new press.
    if (!down_.insert(code).second) return true;
    pressed_[code] = it->second;
    Shortcut s = it->second;
    if (handler_) handler_(s, KeyEventState::Pressed);
    return true;
  }
  down_.erase(code);
  // The modifiers may be let go first: the release belongs to the press.
  auto it = pressed_.find(code);
  if (it == pressed_.end()) return false;
  Shortcut s = it->second;
  pressed_.erase(it);
  if (handler_) handler_(s, KeyEventState::Released);
  return true;
}

}  // namespace tarvo::platform::x11
