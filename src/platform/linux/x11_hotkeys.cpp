/*
 * Turns accelerator text into X key grabs and reports their presses and releases to one handler.
 * The connection opens on first use and is watched by the GLib main loop, which calls the drain
 * step; that step feeds key events to the matcher and keyboard-map changes to the regrab. A
 * registry maps each modifier-and-keycode pair to its shortcut, and grabbing, holding off and
 * remapping all work from it. While held off, the registry stays filled but the server holds no
 * grabs, so each path that grabs or ungrabs has to look at that flag.
 */
#include "platform/linux/x11_hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <glib-unix.h>
#include <glib.h>

// XKBlib declares its functions with Xlib's Status macro.
#define Status int
#include <X11/XKBlib.h>
#undef Status
#include <X11/keysym.h>

#include "platform/accelerator_text.h"
#include "util/log.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_window_queries.h"

namespace tarvo::platform::x11 {
namespace {

// The modifier map is eight rows of keycodes, one row per modifier bit, and the first symbol found
// in it decides. A Num Lock key in row 4 gives 1 << 4 = 16, which is Mod2Mask.
unsigned mask_of(Display* d, XModifierKeymap* map, std::initializer_list<KeySym> syms,
                 unsigned fallback) {
  for (KeySym sym : syms) {
    KeyCode code = XKeysymToKeycode(d, sym);
    // Unused slots in the map hold 0, so a symbol without a key would match one of them and return
    // a wrong bit.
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
  // The server matches a grab's modifiers exactly, so Caps Lock or Num Lock being on would hide
  // the shortcut. These are the four lock states to grab under; with Num Lock on Mod2 they are 0,
  // 2, 16 and 18.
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

// Bits with no counterpart here, such as the locks and mouse buttons, are dropped. If Alt and
// Super share one bit, both are reported.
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
  // The watch goes before the connection closes, or GLib would keep polling a closed descriptor.
  if (watch_ != 0) g_source_remove(watch_);
  if (d_ != nullptr) {
    forget_display(d_);
    XCloseDisplay(d_);
  }
}

// Opens the connection at most once: a failure is remembered too, and later calls return null
// without another try.
Display* X11Hotkeys::display() {
  if (!tried_) {
    tried_ = true;
    d_ = open_own_display();
    if (d_ != nullptr) {
      mods_ = modifier_masks(d_);
      // A held key repeats as presses only, so a repeat is told from a new press.
      XkbSetDetectableAutoRepeat(d_, True, nullptr);
      int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
      if (XkbQueryExtension(d_, &opcode, &xkb_event_, &error, &major, &minor)) {
        const unsigned long which = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(d_, XkbUseCoreKbd, which, which);
      } else {
        // -1 marks the extension as absent, so the drain step compares no event type with it.
        xkb_event_ = -1;
      }
      watch_ = g_unix_fd_add(ConnectionNumber(d_), G_IO_IN, readable, this);
    }
  }
  return d_;
}

// Needs no connection, since key names are resolved inside Xlib. Whether a key on this keyboard
// makes the symbol is found out only at registration.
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

// Keycode 0 means that there is no connection or no key for the symbol; callers must not grab it,
// because X reads 0 as AnyKey.
X11Hotkeys::Combo X11Hotkeys::combo_of(const Shortcut& s) const {
  KeyCode code = d_ != nullptr ? XKeysymToKeycode(d_, KeySym(s.key)) : KeyCode(0);
  return Combo{x_mask(s.mods, mods_), code};
}

// Returns 0, or the X error code after undoing its own work. If the third variant is refused, done
// is 2 and variants 0 and 1 are released, so a combination is held under all four lock states or
// none.
int X11Hotkeys::grab(const Combo& c) {
  ::Window root = DefaultRootWindow(d_);
  int code_seen = 0;
  int done = 0;
  for (; done < 4; ++done) {
    ErrorCheck ec(d_);
    XGrabKey(d_, c.code, c.mask | mods_.variants[done], root, False, GrabModeAsync, GrabModeAsync);
    code_seen = ec.check();
    if (code_seen != 0) break;
  }
  if (code_seen != 0) {
    for (int i = 0; i < done; ++i) XUngrabKey(d_, c.code, c.mask | mods_.variants[i], root);
    XSync(d_, False);
  }
  return code_seen;
}

void X11Hotkeys::ungrab(const Combo& c) {
  // Keycode 0 is AnyKey, which would release the grabs on every key with these modifiers.
  if (c.code == 0) return;
  for (unsigned v : mods_.variants) XUngrabKey(d_, c.code, c.mask | v, DefaultRootWindow(d_));
}

Status X11Hotkeys::register_shortcut(const Shortcut& s) {
  // Comes before the combination is worked out, because opening the connection fills in the
  // modifier masks.
  Display* d = display();
  if (d == nullptr) return err("no X display");
  Combo combo = combo_of(s);
  if (combo.code == 0) return err("no key on this keyboard makes that symbol");
  // The server lets one client grab a combination twice; refuse it here, as
  // another program's grab would be refused.
  if (registry_.count(combo)) return err("the combination is already registered by Tarvo");
  int code_seen = grab(combo);
  // Held off, the grab only tells whether the combination is free.
  if (code_seen == 0 && held_off_) {
    ungrab(combo);
    XSync(d, False);
  }
  schedule_drain();
  if (code_seen == BadAccess) return err("another program has grabbed the combination");
  if (code_seen != 0) return err(fmt::format("the X server refused the grab (error {})", code_seen));
  registry_[combo] = s;
  return Status();
}

Status X11Hotkeys::unregister_shortcut(const Shortcut& s) {
  Display* d = display();
  if (d == nullptr) return err("no X display");
  // Searched by shortcut, not by combination: the entry keeps the keycode it was grabbed with.
  auto it = std::find_if(registry_.begin(), registry_.end(),
                         [&](const auto& entry) { return entry.second == s; });
  if (it == registry_.end()) return err("the shortcut is not registered");
  // Copied, since erasing the entry ends the life of its key.
  Combo combo = it->first;
  registry_.erase(it);
  if (held_off_) return Status();
  ErrorCheck ec(d);
  ungrab(combo);
  int failed = ec.check();
  schedule_drain();
  if (failed != 0) return err(fmt::format("the X server refused the ungrab (error {})", failed));
  return Status();
}

// Releases or retakes the grabs while keeping the registry. An error on the way back names only
// the shortcuts dropped from it; the others are grabbed again and the hold is over.
Status X11Hotkeys::hold_off(bool off) {
  Display* d = display();
  if (d == nullptr) return err("no X display");
  if (held_off_ == off) return Status();
  held_off_ = off;
  std::string lost;
  if (off) {
    for (const auto& [combo, s] : registry_) ungrab(combo);
    XSync(d, False);
  } else {
    for (auto it = registry_.begin(); it != registry_.end();) {
      if (int code = grab(it->first); code != 0) {
        // Taken by another program meanwhile: no longer ours.
        lost += fmt::format("{}{} (error {})", lost.empty() ? "" : ", ", it->second.id, code);
        it = registry_.erase(it);
      } else {
        ++it;
      }
    }
  }
  schedule_drain();
  if (!lost.empty()) return err(fmt::format("shortcuts not taken back: {}", lost));
  return Status();
}

void X11Hotkeys::remap() {
  if (d_ == nullptr) return;
  // A switch between keyboards (the hardware's and XTest's) announces a new
  // map that most often gives every shortcut the keys it has.
  const XModifiers was = mods_;
  mods_ = modifier_masks(d_);
  bool same = std::equal(std::begin(was.variants), std::end(was.variants),
                         std::begin(mods_.variants));
  for (const auto& [combo, s] : registry_) {
    const Combo now = combo_of(s);
    same = same && !(now < combo) && !(combo < now);
  }
  if (same) return;
  // The old masks return for the ungrabbing, which must name the same lock variants that were
  // grabbed.
  mods_ = was;
  // The old grabs are on the keycodes the old map gave.
  std::vector<Shortcut> shortcuts;
  for (const auto& [combo, s] : registry_) {
    if (!held_off_) ungrab(combo);
    shortcuts.push_back(s);
  }
  registry_.clear();
  // Both are keyed by old keycodes, so a key held across the change gets no Released call.
  pressed_.clear();
  down_.clear();
  mods_ = modifier_masks(d_);
  for (const Shortcut& s : shortcuts) {
    Combo combo = combo_of(s);
    // 0 keeps the shortcut, -1 means no key, -2 a keycode already taken in this loop, and a
    // positive value is the X error. Two symbols that had separate keys can land on one key in the
    // new map.
    int code = combo.code == 0 ? -1 : registry_.count(combo) ? -2 : held_off_ ? 0 : grab(combo);
    if (code == 0) {
      registry_[combo] = s;
      continue;
    }
    err_line("Tarvo: hotkey {} lost with the new keyboard map: {}", s.id,
             code == -1   ? "no key makes it"
             : code == -2 ? "another of ours is on the same key"
                          : fmt::format("X error {}", code));
  }
  XSync(d_, False);
  out_line("Tarvo: hotkeys grabbed again for the new keyboard map ({} of {})", registry_.size(),
           shortcuts.size());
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
  bool remapped = false;
  while (XPending(d_) > 0) {
    XEvent e;
    XNextEvent(d_, &e);
    if (e.type == KeyPress || e.type == KeyRelease) {
      // A press that switched the keyboard device comes right after the map
      // change it caused: it is a press of the grabs in force.
      (void)key_event(e.type == KeyPress, e.xkey.keycode, e.xkey.state);
    } else if (e.type == MappingNotify) {
      // Refreshes Xlib's cached map, from which the regrab looks up its keycodes.
      XRefreshKeyboardMapping(&e.xmapping);
      // A pointer mapping concerns mouse buttons only and moves no key.
      remapped |= e.xmapping.request != MappingPointer;
    } else if (xkb_event_ >= 0 && e.type == xkb_event_) {
      auto* x = reinterpret_cast<XkbEvent*>(&e);
      if (x->any.xkb_type == XkbMapNotify) {
        XkbRefreshKeyboardMapping(&x->map);
        remapped = true;
      } else if (x->any.xkb_type == XkbNewKeyboardNotify) {
        remapped = true;
      }
    }
  }
  // One change of map comes as several events: grabbed again once for all.
  if (remapped) remap();
}

// Returns true if the event belonged to a shortcut, repeats included. Releases are still handled
// while held off, so a press reported earlier gets its end.
bool X11Hotkeys::key_event(bool press, unsigned keycode, unsigned state) {
  // Held off, the keys belong to the window that has them.
  if (held_off_ && press) return false;
  const unsigned locks = LockMask | mods_.numlock;
  KeyCode code = KeyCode(keycode);
  if (press) {
    // Lock bits go, and 0xff keeps just the eight modifier bits, without mouse buttons or keyboard
    // group. Ctrl with Num Lock on Mod2 arrives as 0x14 and is looked up as 0x04.
    auto it = registry_.find(Combo{state & ~locks & 0xffu, code});
    if (it == registry_.end()) return false;
    // A repeat of a held key is not a new press.
    if (!down_.insert(code).second) return true;
    pressed_[code] = it->second;
    // A copy, so the handler may change the registry during the call.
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
