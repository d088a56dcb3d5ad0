#include "platform/linux/x11_window_queries.h"

#include <fmt/format.h>
#include <unistd.h>

// XRes declares its functions with Xlib's Status macro, which the shared
// include removes.
#define Status int
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>
#undef Status

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/linux/x11_errors.h"

namespace tarvo::platform::x11 {
namespace {

constexpr long kMaxLongs = 1 << 16;

// The raw bytes of an 8-bit property of the given type; none when missing.
std::optional<std::string> bytes_property(Display* d, ::Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorCheck ec(d);
  int rc = XGetWindowProperty(d, w, property, 0, kMaxLongs, False, type, &actual, &format, &n,
                              &after, &data);
  bool failed = ec.check() != 0 || rc != Success;
  std::optional<std::string> out;
  if (!failed && data != nullptr && actual == type && format == 8)
    out = std::string(reinterpret_cast<char*>(data), n);
  if (data != nullptr) XFree(data);
  return out;
}

// Whether the window's input shape holds the point (window coordinates).
bool takes_input_at(Display* d, ::Window w, int x, int y) {
  int n = 0, ordering = 0;
  ErrorCheck ec(d);
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &n, &ordering);
  bool failed = ec.check() != 0;
  bool inside = false;
  for (int i = 0; i < n && !inside; ++i)
    inside = x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width &&
             y < rects[i].y + rects[i].height;
  if (rects != nullptr) XFree(rects);
  return failed || inside;
}

// The client window inside a window manager's frame: the first window, going
// down the tree, that carries WM_STATE. None for a window that holds none.
std::optional<::Window> client_of(Display* d, ::Window top) {
  Atom wm_state = XInternAtom(d, "WM_STATE", True);
  if (wm_state == None) return std::nullopt;
  std::vector<::Window> level = {top};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<::Window> next;
    for (::Window w : level) {
      if (!cardinals(d, w, "WM_STATE", wm_state).empty()) return w;
      ::Window r = 0, parent = 0;
      ::Window* kids = nullptr;
      unsigned n = 0;
      ErrorCheck ec(d);
      int ok = XQueryTree(d, w, &r, &parent, &kids, &n);
      if (ec.check() == 0 && ok != 0) next.insert(next.end(), kids, kids + n);
      if (kids != nullptr) XFree(kids);
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// Whether the window is on screen and takes the keyboard from whoever gives
// it (ICCCM's input hint; a client that sets it false focuses itself).
bool viewable_and_takes_input(Display* d, ::Window w) {
  XWindowAttributes a{};
  ErrorCheck ec(d);
  int ok = XGetWindowAttributes(d, w, &a);
  if (ec.check() != 0 || ok == 0 || a.map_state != IsViewable) return false;
  XWMHints* hints = XGetWMHints(d, w);
  bool input = hints == nullptr || !(hints->flags & InputHint) || hints->input != False;
  if (hints != nullptr) XFree(hints);
  return input;
}

}  // namespace

Display* open_own_display() {
  Display* d = XOpenDisplay(nullptr);
  if (d != nullptr) own_display(d);
  return d;
}

std::vector<unsigned long> cardinals(Display* d, ::Window w, const char* property, Atom type) {
  Atom prop = XInternAtom(d, property, False);
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorCheck ec(d);
  int rc = XGetWindowProperty(d, w, prop, 0, kMaxLongs, False, type, &actual, &format, &n, &after,
                              &data);
  std::vector<unsigned long> out;
  if (ec.check() == 0 && rc == Success && data != nullptr && actual == type && format == 32) {
    // Xlib hands 32-bit items over as longs.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<::Window> active_window(Display* d) {
  auto v = cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (v.empty() || v[0] == 0) return std::nullopt;
  return ::Window(v[0]);
}

X11WindowQueries::~X11WindowQueries() {
  if (d_ != nullptr) {
    forget_display(d_);
    XCloseDisplay(d_);
  }
}

Display* X11WindowQueries::display() {
  if (!tried_) {
    tried_ = true;
    d_ = open_own_display();
  }
  return d_;
}

// The server's time now, from a zero-length append to a window of our own:
// window managers refuse an activation without a real time (mutter logs the
// client as buggy at each), and CurrentTime is none.
Time X11WindowQueries::server_time_locked(Display* d) {
  if (stamp_window_ == None) {
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    stamp_window_ = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                                  CopyFromParent, CWEventMask, &a);
    stamp_atom_ = XInternAtom(d, "TARVO_TIME_STAMP", False);
  }
  XChangeProperty(d, stamp_window_, stamp_atom_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev;
  struct Want {
    ::Window w;
    Atom a;
  } want{stamp_window_, stamp_atom_};
  XIfEvent(
      d, &ev,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* w = reinterpret_cast<Want*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == w->w &&
               e->xproperty.atom == w->a;
      },
      reinterpret_cast<XPointer>(&want));
  return ev.xproperty.time;
}

bool X11WindowQueries::exists_locked(Display* d, ::Window w) {
  if (w == 0) return false;
  XWindowAttributes a;
  ErrorCheck ec(d);
  Bool ok = XGetWindowAttributes(d, w, &a);
  return ec.check() == 0 && ok != 0;
}

std::optional<WindowId> X11WindowQueries::foreground_window() {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return std::nullopt;
  auto w = active_window(d);
  if (!w) return std::nullopt;
  return WindowId(*w);
}

Result<uint32_t> X11WindowQueries::window_pid(WindowId id) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("no X display");
  ::Window w = ::Window(id);
  if (!exists_locked(d, w)) return err(fmt::format("window 0x{:x} is gone", id));
  auto pid = cardinals(d, w, "_NET_WM_PID");
  if (!pid.empty() && pid[0] != 0) return uint32_t(pid[0]);
  // Clients that do not set _NET_WM_PID: ask the server who owns the window.
  int event_base = 0, error_base = 0;
  if (XResQueryExtension(d, &event_base, &error_base)) {
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    ErrorCheck ec(d);
    int rc = XResQueryClientIds(d, 1, &spec, &count, &ids);
    uint32_t found = 0;
    if (ec.check() == 0 && rc == Success) {
      for (long i = 0; i < count && found == 0; ++i) {
        pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) found = uint32_t(p);
      }
    }
    if (ids != nullptr) XResClientIdsDestroy(count, ids);
    if (found != 0) return found;
  }
  return err(fmt::format("no process known for window 0x{:x}", id));
}

Result<std::string> X11WindowQueries::process_exe_path(uint32_t pid) {
  std::string link = fmt::format("/proc/{}/exe", pid);
  std::array<char, 4096> buf{};
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n < 0) return err(fmt::format("cannot read {}: {}", link, std::strerror(errno)));
  std::string path(buf.data(), size_t(n));
  // A replaced binary is still the same program to the user.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

uint32_t X11WindowQueries::own_pid() {
  return uint32_t(getpid());
}

Result<std::string> X11WindowQueries::window_title(WindowId id) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("no X display");
  ::Window w = ::Window(id);
  if (!exists_locked(d, w)) return err(fmt::format("window 0x{:x} is gone", id));
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (auto t = bytes_property(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8)) return *t;
  XTextProperty tp{};
  ErrorCheck ec(d);
  int got = XGetWMName(d, w, &tp);
  std::string out;
  if (ec.check() == 0 && got != 0 && tp.value != nullptr) {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &tp, &list, &count) >= Success && list != nullptr) {
      if (count > 0 && list[0] != nullptr) out = list[0];
      XFreeStringList(list);
    }
  }
  if (tp.value != nullptr) XFree(tp.value);
  return out;
}

std::optional<Rect> X11WindowQueries::frame_rect_locked(Display* d, ::Window w) {
  XWindowAttributes a;
  ErrorCheck ec(d);
  Bool ok = XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  ::Window child = 0;
  Bool translated = ok ? XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child) : False;
  if (ec.check() != 0 || !ok || !translated) return std::nullopt;
  long left = 0, right = 0, top = 0, bottom = 0;
  // The window manager's frame lies outside the client; a client-side
  // decorated window's shadow lies inside it.
  auto net = cardinals(d, w, "_NET_FRAME_EXTENTS");
  if (net.size() >= 4) {
    left = long(net[0]), right = long(net[1]), top = long(net[2]), bottom = long(net[3]);
  }
  auto gtk = cardinals(d, w, "_GTK_FRAME_EXTENTS");
  if (gtk.size() >= 4) {
    left -= long(gtk[0]), right -= long(gtk[1]), top -= long(gtk[2]), bottom -= long(gtk[3]);
  }
  long width = long(a.width) + left + right;
  long height = long(a.height) + top + bottom;
  if (width <= 0 || height <= 0) return std::nullopt;
  return Rect{int32_t(x - left), int32_t(y - top), uint32_t(width), uint32_t(height)};
}

Result<Rect> X11WindowQueries::window_frame_rect(WindowId id) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("no X display");
  auto r = frame_rect_locked(d, ::Window(id));
  if (!r) return err(fmt::format("window 0x{:x} has no bounds", id));
  return *r;
}

bool X11WindowQueries::window_exists(WindowId id) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  return d != nullptr && exists_locked(d, ::Window(id));
}

bool X11WindowQueries::window_visible(WindowId id) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr || id == 0) return false;
  ::Window w = ::Window(id);
  XWindowAttributes a;
  ErrorCheck ec(d);
  Bool ok = XGetWindowAttributes(d, w, &a);
  if (ec.check() != 0 || !ok || a.map_state != IsViewable) return false;
  Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  for (unsigned long s : cardinals(d, w, "_NET_WM_STATE", XA_ATOM))
    if (Atom(s) == hidden) return false;
  return true;
}

std::vector<WindowId> X11WindowQueries::toplevel_windows() {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return {};
  // The window manager's list, in the order the clients were mapped.
  std::vector<WindowId> out;
  for (unsigned long w : cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW))
    out.push_back(WindowId(w));
  return out;
}

std::optional<::Window> X11WindowQueries::client_cached(Display* d, ::Window top) {
  // A frame keeps its client for as long as both live; the age bounds what
  // a reparenting could leave stale.
  using clock = std::chrono::steady_clock;
  if (top == last_top_ && clock::now() - last_top_at_ < std::chrono::seconds(1))
    return last_client_;
  last_top_ = top;
  last_top_at_ = clock::now();
  last_client_ = client_of(d, top);
  return last_client_;
}

std::optional<WindowId> X11WindowQueries::toplevel_at(Point p) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return std::nullopt;
  ::Window root = DefaultRootWindow(d);
  // At the pointer the server names the window itself, as it would deliver
  // a click there (input shapes included): one request instead of a walk
  // through the whole stack, which the follow bird asks for every frame.
  {
    ::Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask) && rx == p.x && ry == p.y) {
      if (child == None) return std::nullopt;
      XWindowAttributes a;
      ErrorCheck wc(d);
      Bool ok = XGetWindowAttributes(d, child, &a);
      // An input-only window takes the pointer but is no toplevel: the walk
      // below passes over it.
      if (wc.check() == 0 && ok && a.c_class != InputOnly) {
        if (auto client = client_cached(d, child)) return WindowId(*client);
        return WindowId(child);
      }
    }
  }
  ::Window unused_root = 0, unused_parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  ErrorCheck ec(d);
  int tree = XQueryTree(d, root, &unused_root, &unused_parent, &children, &count);
  if (ec.check() != 0 || tree == 0) return std::nullopt;
  std::vector<::Window> stack(children, children + count);  // bottom to top
  if (children != nullptr) XFree(children);
  int shape_event = 0, shape_error = 0;
  bool has_shape = XShapeQueryExtension(d, &shape_event, &shape_error) != 0;
  // The topmost visible window under the point that takes input, as the
  // pointer would find it: a window manager's frame stands for its client,
  // an unmanaged popup for itself, a click-through window for nothing.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    ::Window w = *it;
    XWindowAttributes a;
    ErrorCheck wc(d);
    Bool ok = XGetWindowAttributes(d, w, &a);
    if (wc.check() != 0 || !ok || a.map_state != IsViewable || a.c_class == InputOnly) continue;
    int64_t lx = int64_t(p.x) - a.x, ly = int64_t(p.y) - a.y;
    int64_t outer_w = int64_t(a.width) + 2 * a.border_width;
    int64_t outer_h = int64_t(a.height) + 2 * a.border_width;
    if (lx < 0 || ly < 0 || lx >= outer_w || ly >= outer_h) continue;
    if (has_shape && !takes_input_at(d, w, int(lx - a.border_width), int(ly - a.border_width)))
      continue;
    if (auto client = client_cached(d, w)) return WindowId(*client);
    return WindowId(w);
  }
  return std::nullopt;
}

Status X11WindowQueries::set_foreground(WindowId id) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("no X display");
  ::Window w = ::Window(id);
  if (!exists_locked(d, w)) return err(fmt::format("window 0x{:x} is gone", id));
  Time now = server_time_locked(d);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
  e.xclient.data.l[1] = long(now);
  ErrorCheck ec(d);
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  if (int code = ec.check(); code != 0)
    return err(fmt::format("activating window 0x{:x} failed (X error {})", id, code));
  // The window manager acts on the request when it gets to it, which under
  // load is well after the user has started to type: whatever they type
  // meanwhile reaches the window that had the keys. A window that is on
  // screen and takes input gets them at once, the window manager follows.
  if (viewable_and_takes_input(d, w)) {
    ErrorCheck focus(d);
    XSetInputFocus(d, w, RevertToPointerRoot, now);
    (void)focus.check();  // a window unmapped meanwhile: the request above still stands
  }
  return Status();
}

}  // namespace tarvo::platform::x11
