#pragma once
// Desktop services: hotkeys, the mouse and foreground hooks, window and process
// queries, monitors and pointer, input synthesis, clipboard, screen capture,
// the focused element and the system cursors. Each is its own interface so a
// backend can implement them one at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform {

// Modifier bits, as a set.
enum Modifier : uint32_t {
  kModCtrl = 1u << 0,
  kModAlt = 1u << 1,
  kModShift = 1u << 2,
  kModSuper = 1u << 3,
};

// A parsed accelerator: modifier set and a key. The id is stable for the same
// modifiers and key, so a press can be matched to the shortcut it came from.
struct Shortcut {
  uint32_t mods = 0;
  uint32_t key = 0;  // backend key code (an X keysym on Linux)
  uint32_t id = 0;
  bool operator==(const Shortcut& o) const { return mods == o.mods && key == o.key; }
};

enum class KeyEventState { Pressed, Released };

class HotkeyFacility {
 public:
  virtual ~HotkeyFacility() = default;
  // "CommandOrControl+Shift+Space" and the like; CommandOrControl is Ctrl here.
  virtual Result<Shortcut> parse(const std::string& accelerator) = 0;
  virtual Status register_shortcut(const Shortcut& s) = 0;
  virtual Status unregister_shortcut(const Shortcut& s) = 0;
  // Called on the main thread for presses and releases.
  virtual void set_handler(std::function<void(const Shortcut&, KeyEventState)> h) = 0;
  // While held off, no registered shortcut is grabbed or fires, so its keys
  // reach whoever has the focus; a registration meanwhile still finds out
  // whether its combination is free. Taking them up again grabs every
  // registered shortcut, and answers which could not be taken back.
  virtual Status hold_off(bool off) {
    (void)off;
    return err("this hotkey facility cannot let go of its grabs");
  }
};

enum class MouseButton { Left, Middle, Right, X1, X2 };

struct MouseEvent {
  enum class Kind { Down, Up, Move, Wheel };
  Kind kind = Kind::Move;
  MouseButton button = MouseButton::Left;
  Point pos;
  int32_t wheel_delta = 0;  // positive: away from the user
  uint32_t mods = 0;        // Modifier bits held at the event
};

// Which presses the hook must see (and withhold from other programs).
struct MouseGrabs {
  std::optional<MouseButton> trigger;      // any modifiers
  std::optional<uint32_t> fast_lane_mods;  // Button1 with exactly these
  bool session_ctrl = false;               // Button1 with Ctrl (+ any of Shift/Alt/Super)
  bool operator==(const MouseGrabs&) const = default;
};

// The three gestures of MouseGrabs, each grabbed (or refused) on its own.
enum class MouseGesture { Trigger, FastLane, SessionCtrl };

class MouseHook {
 public:
  virtual ~MouseHook() = default;
  // Starts the hook thread. grabs() is read at start and after every
  // grabs_changed(); proc gets the events and answers whether to swallow.
  // A grab another program holds disables only its own gesture: on_grab gets
  // the refusal (a reason) and, once it is taken after all, nothing. It is
  // called on the hook thread (and from start()) only when a gesture's state
  // changes. start() fails only when no hook can run at all.
  using GrabReport = std::function<void(MouseGesture, const std::optional<std::string>& refusal)>;
  virtual Status start(std::function<MouseGrabs()> grabs,
                       std::function<bool(const MouseEvent&)> proc, GrabReport on_grab) = 0;
  // Wakes the hook thread so it makes the grabs asked for that it does not
  // hold, refused ones included. Any thread.
  virtual void grabs_changed() = 0;
};

class ForegroundHook {
 public:
  virtual ~ForegroundHook() = default;
  // Starts the tracker thread; on_change gets each new foreground window.
  virtual Status start(std::function<void(WindowId)> on_change) = 0;
};

class WindowQueries {
 public:
  virtual ~WindowQueries() = default;
  virtual std::optional<WindowId> foreground_window() = 0;
  virtual Result<uint32_t> window_pid(WindowId w) = 0;
  virtual Result<std::string> process_exe_path(uint32_t pid) = 0;
  virtual uint32_t own_pid() = 0;
  virtual Result<std::string> window_title(WindowId w) = 0;
  virtual Result<Rect> window_frame_rect(WindowId w) = 0;
  virtual bool window_exists(WindowId w) = 0;
  // Mapped and viewable (and not a minimized or hidden client).
  virtual bool window_visible(WindowId w) = 0;
  virtual std::optional<WindowId> toplevel_at(Point p) = 0;
  virtual Status set_foreground(WindowId w) = 0;
  // ".exe" where executables carry one, "" on Linux.
  virtual std::string executable_suffix() = 0;
  // The top-level client windows in the system's enumeration order.
  virtual std::vector<WindowId> toplevel_windows() { return {}; }
};

enum class Key { Control, Shift, Alt, Super, V, C, Insert, Escape, Return, Dummy };

class Pointer {
 public:
  virtual ~Pointer() = default;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<Point> cursor_pos() = 0;
  virtual bool key_down(Key k) = 0;
  // How often Esc has gone down since the program began counting (the
  // first call may begin it). A press shorter than the gap between two
  // key_down polls still counts.
  virtual uint64_t escape_presses() = 0;
  // The theme name of the cursor now shown ("left_ptr", "xterm", ...).
  virtual Result<std::string> current_cursor_name() = 0;
  // Calls moved once, on a thread of its own, when the pointer is next seen
  // away from `from` (at once when it already is), so a caller at rest need
  // not poll it. A newer call replaces the one waiting. An error: this
  // display cannot tell, and the caller polls.
  virtual Status wake_on_motion(Point from, std::function<void()> moved) {
    (void)from;
    (void)moved;
    return err("the pointer's moves cannot be watched here");
  }
  // Drops the wake waiting, if any.
  virtual void cancel_motion_wake() {}
};

class Input {
 public:
  virtual ~Input() = default;
  // A key of our own: the modifiers a chord holds (Control, Shift) are sent
  // on keys the user's own hold does not share, so letting go of ours never
  // lets go of theirs.
  virtual Status key(Key k, bool down) = 0;
  // The user's own hold of a modifier, let go of around a chord and taken up
  // again after it: every key standing for it that is down is let go of, and
  // those same keys are pressed again.
  virtual Status let_go(Key k) = 0;
  virtual Status take_up_again(Key k) = 0;
  virtual Status type_text(const std::string& utf8) = 0;
  // The dummy key sent when a trigger involves Alt or Super; nothing on X11.
  virtual void dummy_key() = 0;
};

// What the clipboard (and the primary selection) held at one moment, every
// form it was offered in, kept so it can be offered again. Only the backend
// that made it reads it.
class ClipboardKeep {
 public:
  virtual ~ClipboardKeep() = default;
  // The forms kept, and whether some form offered could not be read.
  virtual size_t forms() const = 0;
  virtual bool partial() const = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // A private write is marked so clipboard managers and history skip it. The
  // image is shared, not copied: a large one is served for a while after.
  // A write not done within answer_within_ms fails, so a caller's retries
  // keep to their own time budget.
  virtual Status set_image(std::shared_ptr<const Image> img, bool private_write,
                           uint64_t answer_within_ms = 3000) = 0;
  virtual Status set_text(const std::string& utf8, bool private_write) = 0;
  // Marks what this program last put on the clipboard as a private write;
  // another program's content is left alone.
  virtual Status mark_private(uint64_t answer_within_ms = 3000) = 0;
  // Waits, at most timeout_ms, until what this program last wrote is ready
  // and a paste of it has been answered, so heavy work that follows does not
  // slow that paste down.
  virtual void wait_served(uint64_t timeout_ms) = 0;
  // Waits, at most timeout_ms, until a paste of what this program last wrote
  // has been answered, however late the receiver asks for it.
  virtual void wait_fetched(uint64_t timeout_ms) { wait_served(timeout_ms); }
  virtual Result<std::optional<std::string>> get_text() = 0;
  virtual Result<std::optional<Image>> get_image() = 0;
  // The same reads, given up after timeout_ms in all: the owner may be a
  // program that is busy with the very copy being waited for.
  virtual Result<std::optional<std::string>> read_text(uint64_t /*timeout_ms*/) {
    return get_text();
  }
  virtual Result<std::optional<Image>> read_image(uint64_t /*timeout_ms*/) { return get_image(); }
  // Puts text where the paste key of every X terminal looks: the clipboard
  // and the primary selection, as one write.
  virtual Status set_paste_text(const std::string& utf8, bool private_write) {
    return set_text(utf8, private_write);
  }
  // What is selected now (the primary selection), read within timeout_ms;
  // none when nothing is.
  virtual Result<std::optional<std::string>> read_selection_text(uint64_t /*timeout_ms*/) {
    return err("this desktop has no selection to read");
  }
  // Whether the clipboard holds this program's own private write now.
  virtual bool holds_own_private() { return false; }
  // Whether the clipboard holds anything at all, in whatever form.
  virtual Result<bool> has_content() { return err("this clipboard cannot tell what it holds"); }
  // Leaves the clipboard holding nothing.
  virtual Status clear() { return err("this clipboard cannot be cleared"); }
  // Whether the clipboard's owner is still this program's last write: another
  // program may have taken it since.
  virtual bool holds_last_write() { return true; }
  // Whether a receiver has read the data of this program's last write.
  virtual bool last_write_fetched() { return true; }
  // How often receivers have asked for this program's last write so far (its
  // targets or its data); some ask as soon as it appears, before any paste.
  virtual int last_write_fetches() { return last_write_fetched() ? 1 : 0; }
  // Waits, at most timeout_ms, until the last write has been asked for more
  // often than `seen` and the receiver has what it asked for.
  virtual void wait_fetched_after(int seen, uint64_t timeout_ms) {
    (void)seen;
    wait_fetched(timeout_ms);
  }
  // Reads every form the clipboard holds (and the primary selection's with
  // with_primary), within timeout_ms in all.
  virtual Result<std::shared_ptr<const ClipboardKeep>> keep(bool with_primary,
                                                            uint64_t timeout_ms) {
    (void)with_primary;
    (void)timeout_ms;
    return err("this clipboard cannot keep what it holds");
  }
  // Offers again what keep() read, on each selection it read. Unless
  // over_anything, only where the selection still holds this program's last
  // write: a later copy of the user's own stays.
  virtual Status give_back(const ClipboardKeep& kept, bool over_anything) {
    (void)kept;
    (void)over_anything;
    return err("this clipboard cannot give back what it held");
  }
};

// What the desktop's own records (its application entries) say of installed
// programs.
class AppCatalog {
 public:
  virtual ~AppCatalog() = default;
  // Whether an installed application entry declares this executable (a file
  // name as window_exe_name reports it) a terminal emulator.
  virtual bool is_terminal_emulator(const std::string& exe_name) = 0;
  // The name an installed entry gives the application of this executable
  // ("LibreOffice Writer" for soffice.bin), for the user to read.
  virtual std::optional<std::string> app_name(const std::string& exe_name) {
    (void)exe_name;
    return std::nullopt;
  }
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Pixels of the given rectangle of the whole desktop, alpha 255.
  virtual Result<Image> capture(const Rect& r) = 0;
  // Waits up to timeout_ms until the screen shows every window change that
  // reached the server before the call: a compositing manager draws them a
  // moment later, and a capture read before then still holds a window just
  // moved away.
  virtual Status wait_repainted(uint32_t timeout_ms) {
    (void)timeout_ms;
    return Status();
  }
};

// What the accessibility layer says of the focused element.
struct FocusedElement {
  std::string control_type;  // "Edit", "ComboBox", ...
  std::string name;
  std::string class_name;
  std::optional<Rect> rect;
  // The element takes typed text: a GTK text view or a document, whose
  // accessible name is often empty, says so by this state.
  bool editable = false;
};

// The last focused element the backend knows of, with the process it
// belongs to; kept fresh from focus events, so reading it costs nothing.
struct FocusSighting {
  FocusedElement element;
  uint32_t pid = 0;
};

class FocusService {
 public:
  virtual ~FocusService() = default;
  // A live search for the focused element, bounded by the timeout.
  virtual Result<FocusedElement> focused_element(uint64_t timeout_ms) = 0;
  // What the last focus event or live search saw; never searches.
  virtual std::optional<FocusSighting> last_focus() { return std::nullopt; }
};

struct CursorImage {
  Image image;
  Point hotspot;
};

class CursorService {
 public:
  virtual ~CursorService() = default;
  // Replaces the arrow, hand and I-beam cursors system-wide.
  virtual Status install(const CursorImage& arrow, const CursorImage& hand,
                         const CursorImage& ibeam) = 0;
  virtual Status restore() = 0;
  // The theme's wait cursor stands in for the arrow until restore().
  virtual Status show_wait_arrow() { return err("this backend has no wait cursor"); }
};

}  // namespace tarvo::platform
