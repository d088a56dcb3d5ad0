#pragma once
// The webview application host: event loop, windows with pages, custom schemes,
// the command channel, script evaluation, tray and menus, dialogs, the opener,
// the single-instance guard, known folders and a task runner.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform {

// How a window is built. Unset optionals keep the host's default.
struct WindowSpec {
  std::string label;
  std::string page;  // asset path, e.g. "overlay.html"
  std::optional<std::string> title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  std::optional<Rgba> background;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<bool> shadow;
  bool resizable = true;
  std::optional<std::string> theme;  // "light"
  bool centred = false;
  // Undecorated, unmanaged surface (X11 override-redirect). Only such a window
  // can be parked off-screen and made click-through.
  bool popup = false;
  // A small transparent window that, where no compositing manager draws the
  // screen, shows only where its page paints (cut to the picture's opaque
  // part) instead of black where it is clear.
  bool cut_to_picture = false;
};

// One web-view window, reached by its label. Operations from another thread
// are posted to the main thread and answer success at once; queries from
// another thread wait for the main thread's answer.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status set_position(Point physical) = 0;
  virtual Status centre() = 0;
  virtual Status set_ignore_cursor_events(bool on) = 0;
  // Where the window takes the mouse: only inside these rectangles (logical
  // pixels of its inner area); a click elsewhere reaches the window beneath.
  // Nothing: the whole window. Ignoring cursor events wins over it.
  virtual Status set_input_region(std::optional<std::vector<Rect>> region) = 0;
  // To the top of the stacking order, without activating it.
  virtual Status raise() = 0;
  // Drops every pixel the page has painted so far, on screen at once and in
  // the web view's own copy: the window shows nothing (or only its
  // background) until the page paints again, and what the page stops
  // painting never comes back. A transparent page needs this, since its
  // engine blends each new paint over the last one.
  // repaint_follows: the page paints again at once (the courier's flight), so
  // the fresh copy is kept as it is, not swapped for another one at the next
  // layout, and a renewal waits until it has been drawn: each new copy asks
  // the page for a whole new frame, and one more before the first is drawn
  // only delays the picture.
  virtual Status clear_picture(bool repaint_follows) = 0;
  // Makes the web view start a fresh copy of the page's picture, leaving the
  // screen as it is: the page's next paint replaces the whole window, so what
  // it no longer paints (an element that moved on) goes then. No flicker, but
  // a full repaint. Fails while an earlier renewal still waits for its paint
  // (that one may be filled from the page as it was before).
  virtual Status renew_picture() = 0;
  // While held, nothing of the page is drawn to the window, whatever it
  // paints or the server asks for: for a window another layer shows the
  // picture under. What came meanwhile is dropped on letting go, never
  // drawn late; the caller clears or renews the picture then.
  virtual Status hold_drawing(bool held) = 0;
  virtual Status request_user_attention() = 0;
  virtual Status set_icon(const Image& icon) = 0;
  // Every key of the keyboard goes to this window until released, whoever has
  // the focus: an unmanaged window gets no keys otherwise. Releasing when no
  // grab is held does nothing.
  virtual Status grab_keyboard() = 0;
  virtual Status release_keyboard() = 0;

  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<Point> outer_position() = 0;
  virtual Result<Size> outer_size() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<WindowId> native_handle() = 0;

  // Evaluates a script in the window's page. May be called from any thread;
  // the host runs it on the main thread.
  virtual Status eval(const std::string& script) = 0;
};

struct SchemeRequest {
  std::string uri;   // the whole address
  std::string path;  // the path part, starting with "/"
};

struct SchemeResponse {
  int status = 404;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static SchemeResponse not_found() { return SchemeResponse{}; }
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// The one-shot answer to a page's command call.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const std::string& json) = 0;
  virtual void reject(const std::string& message) = 0;
};

struct CommandCall {
  std::string name;
  std::string args_json;     // one JSON object; "{}" when the page sent none
  std::string window_label;  // the calling window
  std::shared_ptr<Reply> reply;
};

// Returns true when the call was taken (and is or will be answered). The host
// rejects a call that was not taken with unknown_command_text.
using CommandHandler = std::function<bool(CommandCall)>;

inline std::string unknown_command_text(const std::string& name) {
  return "command " + name + " not found";
}

// PickerOpened and PickerClosed: the page opened one of the platform's own
// dialogs for an input element (a colour picker) and it has closed again.
// The opened event comes before the dialog is shown, so that a window holding
// the keyboard can let go of it first.
// PageLoaded: the window's page has loaded, its scripts have run and its
// hooks are there. PagePainted: a frame of the loaded page is on screen (at
// load and each time it becomes visible again).
enum class WindowEventKind {
  CloseRequested,
  Focused,
  Unfocused,
  Moved,
  Resized,
  PickerOpened,
  PickerClosed,
  PageLoaded,
  PagePainted
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  bool focused = false;
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
};

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };

struct TrayClick {
  TrayButton button;
  TrayButtonState state;
};

struct TraySpec {
  std::string id;
  Image icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool visible = false;
};

struct SaveDialogSpec {
  std::string title;
  std::string default_name;
  std::vector<std::pair<std::string, std::string>> filters;  // name, pattern
  // When set, the dialog opens on this file (its folder and name) instead of
  // the default name in the dialog's own folder.
  std::string initial_path;
};

class Host {
 public:
  virtual ~Host() = default;

  // Event loop.
  virtual void post(std::function<void()> f) = 0;  // run on the main thread
  virtual bool on_main_thread() const = 0;
  // Runs the event loop. The guard is checked first: a later launch hands its
  // arguments over and the process ends with status 0 before setup. Otherwise
  // setup runs once the loop runs; its error is fatal. Returns the exit status.
  virtual int run(std::function<Status()> setup) = 0;
  virtual void quit(int status) = 0;

  // Single-instance guard, keyed by the identifier. The callback runs on the
  // main thread of the running instance with the later launch's arguments.
  virtual void set_single_instance(
      std::string identifier,
      std::function<void(std::vector<std::string> args, std::string cwd)> on_second) = 0;

  // Schemes and the command channel (set before run).
  virtual void set_app_scheme(SchemeHandler pages) = 0;
  virtual void register_scheme(const std::string& name, SchemeHandler handler) = 0;
  // The address form under which pages reach a custom scheme, e.g.
  // "tarvo-freeze://localhost".
  virtual std::string scheme_origin(const std::string& name) const = 0;
  // The origin the pages are served from, e.g. "tarvo://app".
  virtual std::string app_origin() const = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_handler(std::function<void(const WindowEvent&)> h) = 0;
  virtual void set_menu_event_handler(std::function<void(const std::string& id)> h) = 0;

  // Windows (main thread).
  virtual Result<Window*> build_window(const WindowSpec& spec) = 0;
  virtual Window* window(const std::string& label) = 0;
  virtual void set_default_window_icon(const Image& icon) = 0;

  // Tray and menus (main thread).
  virtual Status create_tray(const TraySpec& spec, std::function<void(TrayClick)> on_click) = 0;
  virtual Status set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;
  virtual Status set_tray_visible(const std::string& id, bool visible) = 0;
  virtual Status set_tray_icon(const std::string& id, const Image& icon) = 0;
  virtual Status popup_menu(const std::string& window_label,
                            const std::vector<MenuItem>& items) = 0;

  // Asks for a file name to save to; answers with the path, or nothing when
  // the user cancelled. The callback runs on the main thread.
  virtual void save_dialog(const SaveDialogSpec& spec,
                           std::function<void(std::optional<std::string>)> done) = 0;

  // Opens a URL or a path with the system's handler.
  virtual Status open(const std::string& url_or_path) = 0;

  // Whether a compositing manager draws the screen now. Without one a
  // transparent window is black wherever it is clear, so nothing clear may
  // lie over the screen then. It may change at any time. Any thread.
  virtual bool composited() const = 0;
  // Called on the main thread each time composited() changes.
  virtual void set_composited_handler(std::function<void(bool)> h) = 0;

  // Draws picture itself, kept whole and centred in box, until the page of
  // window `label` first paints: what the user sees there while the web
  // engine starts. area is the window's place, box lies inside it (screen
  // pixels); nothing catches clicks. Without a compositing manager nothing
  // is drawn (the area around the picture would be opaque).
  virtual Status show_stand_in(const std::string& label, const Image& picture, Rect area,
                               Rect box) = 0;

  // Known folders (already joined with nothing; callers add the identifier).
  virtual std::string local_data_dir() const = 0;
  virtual std::string roaming_data_dir() const = 0;

  // Runs f on a worker thread of the task runner.
  virtual void spawn_task(std::function<void()> f) = 0;
};

}  // namespace tarvo::platform
