#pragma once
// Global hotkeys on X11: XGrabKey on the root for the four lock-key variants,
// on a connection of our own whose events the GLib main loop reads, so the
// handler runs on the main thread. A shortcut is held by its keysym: when the
// keyboard map changes (setxkbmap, a layout switch that loads a new map) the
// keys that make it are grabbed afresh.
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "platform/desktop.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::x11 {

// Which X modifier bits stand for Alt, Super and NumLock on this keyboard.
struct XModifiers {
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned numlock = Mod2Mask;
  // The four variants that Caps Lock and Num Lock add to a modifier set.
  unsigned variants[4] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
};
XModifiers modifier_masks(Display* d);
unsigned x_mask(uint32_t mods, const XModifiers& m);
uint32_t mods_from_state(unsigned state, const XModifiers& m);

// The hotkeys that key events taken by a keyboard grab of ours are offered
// to; none before a handler is set.
class X11Hotkeys;
X11Hotkeys* grabbed_key_sink();

class X11Hotkeys : public HotkeyFacility {
 public:
  X11Hotkeys() = default;
  ~X11Hotkeys() override;

  Result<Shortcut> parse(const std::string& accelerator) override;
  Status register_shortcut(const Shortcut& s) override;
  Status unregister_shortcut(const Shortcut& s) override;
  void set_handler(std::function<void(const Shortcut&, KeyEventState)> h) override;
  Status hold_off(bool off) override;

  // Reads and handles every queued event; the main loop calls it when the
  // connection is readable.
  void drain();
  // A key event that one of our windows received while it held the keyboard:
  // the server then hands no grabbed key to the root's grabs. Answers whether
  // it was a registered shortcut (and handled as one). Main thread.
  bool key_event(bool press, unsigned keycode, unsigned state);

 private:
  struct Combo {
    unsigned mask;
    KeyCode code;
    bool operator<(const Combo& o) const {
      return std::pair(mask, code) < std::pair(o.mask, o.code);
    }
  };
  Display* display();
  void schedule_drain();
  // The combination the keyboard map gives the shortcut now; code 0 when no
  // key makes its keysym.
  Combo combo_of(const Shortcut& s) const;
  // Grabs every lock-key variant, or none; the X error code, 0 on success.
  int grab(const Combo& c);
  void ungrab(const Combo& c);
  // The keyboard map changed: every shortcut is grabbed on its new keys.
  void remap();

  Display* d_ = nullptr;
  bool tried_ = false;
  unsigned watch_ = 0;
  int xkb_event_ = -1;
  XModifiers mods_;
  // Every registered shortcut on the combination the map gives it; grabbed
  // on the server unless held off.
  std::map<Combo, Shortcut> registry_;
  bool held_off_ = false;
  std::set<KeyCode> down_;  // keys pressed and not yet released
  std::map<KeyCode, Shortcut> pressed_;
  std::function<void(const Shortcut&, KeyEventState)> handler_;
};

}  // namespace tarvo::platform::x11
