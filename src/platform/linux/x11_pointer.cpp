#include "platform/linux/x11_pointer.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/linux/desktop_scale.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"
#include "platform/linux/x11_keys.h"
#ifndef Status
#define Status int
#endif
#include <X11/extensions/XInput2.h>
#undef Status
#include "util/log.h"

namespace tarvo::platform::linux_backend {

struct X11Pointer::Impl {
  Display* d = nullptr;
  bool randr = false;
  bool fixes = false;

  ~Impl() {
    if (d != nullptr) {
      x11::forget_display(d);
      XCloseDisplay(d);
    }
  }

  Status open() {
    if (d != nullptr) return Status();
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return err("cannot open the X display");
    x11::own_display(d);
    int ev = 0, er = 0, major = 0, minor = 0;
    randr = XRRQueryExtension(d, &ev, &er) && XRRQueryVersion(d, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5));
    fixes = XFixesQueryExtension(d, &ev, &er) != 0;
    if (fixes) {
      int fmaj = 2, fmin = 0;
      XFixesQueryVersion(d, &fmaj, &fmin);
      fixes = fmaj >= 2;  // cursor names came with version 2
    }
    return Status();
  }

  Window root() { return DefaultRootWindow(d); }

  // The work area of the current desktop, when the window manager publishes one.
  std::optional<Rect> work_area() {
    Atom prop = XInternAtom(d, "_NET_WORKAREA", True);
    if (prop == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    x11::ErrorCheck check(d);
    int rc = XGetWindowProperty(d, root(), prop, 0, 4, False, XA_CARDINAL, &type, &format, &n,
                                &after, &data);
    std::optional<Rect> out;
    if (check.check() == 0 && rc == Success && data != nullptr && format == 32 && n >= 4) {
      const long* v = reinterpret_cast<const long*>(data);
      out = Rect{int32_t(v[0]), int32_t(v[1]), uint32_t(v[2]), uint32_t(v[3])};
    }
    if (data != nullptr) XFree(data);
    return out;
  }
};

namespace {

// A thread with an X connection of its own that reads XInput 2 events and
// is woken through an eventfd. The owner stops it before its own members go.
class XiThread {
 protected:
  ~XiThread() {
    if (d_ != nullptr) {
      x11::forget_display(d_);
      XCloseDisplay(d_);
    }
    if (wake_ >= 0) close(wake_);
  }

  // The connection, with XInput 2.minor or newer.
  Status open(int minor) {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return err("cannot open the X display");
    x11::own_display(d_);
    int ev = 0, er = 0;
    if (!XQueryExtension(d_, "XInputExtension", &opcode_, &ev, &er))
      return err("the X server has no XInput extension");
    int major = 2, got = minor;
    if (XIQueryVersion(d_, &major, &got) != Success || major < 2 || (major == 2 && got < minor))
      return err(fmt::format("the X server's XInput is older than 2.{}", minor));
    return Status();
  }

  Status run(std::function<void()> loop) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return err(fmt::format("cannot create an eventfd: {}", std::strerror(errno)));
    try {
      t_ = std::thread(std::move(loop));
    } catch (const std::system_error& e) {
      return err(fmt::format("cannot start its thread: {}", e.what()));
    }
    return Status();
  }

  void poke() {
    uint64_t one = 1;
    // A full counter still wakes the thread.
    (void)!write(wake_, &one, sizeof one);
  }

  void stop() {
    if (!t_.joinable()) return;
    quit_ = true;
    poke();
    t_.join();
  }

  Display* d_ = nullptr;
  int wake_ = -1;
  int opcode_ = 0;
  std::atomic<bool> quit_{false};
  std::thread t_;
};

}  // namespace

// Counts Esc presses from XInput 2 raw key events, on a thread and
// connection of its own. Raw events reach every client that asks for them,
// even while another client grabs the keyboard, so a tap too short for
// the key state's polls is still seen.
class X11Pointer::EscapeCounter : XiThread {
 public:
  ~EscapeCounter() { stop(); }

  uint64_t count() {
    std::call_once(started_, [this] {
      if (Status s = start(); !s)
        err_line("Tarvo: a quick Esc tap may be missed during a snip: {}", s.error());
    });
    return n_.load();
  }

 private:
  Status start() {
    // Raw events during grabs came with 2.1.
    if (Status s = open(1); !s) return s;
    esc_ = XKeysymToKeycode(d_, XK_Escape);
    if (esc_ == 0) return err("no key gives Escape");
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    x11::ErrorCheck check(d_);
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    if (int e = check.check(); e != 0)
      return err(fmt::format("the X server refused raw key events (X error {})", e));
    return run([this] { loop(); });
  }

  void loop() {
    pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        XGenericEventCookie* c = &e.xcookie;
        if (c->type != GenericEvent || c->extension != opcode_ || !XGetEventData(d_, c)) continue;
        if (c->evtype == XI_RawKeyPress) {
          const auto* raw = static_cast<const XIRawEvent*>(c->data);
          if (raw->detail == esc_ && (raw->flags & XIKeyRepeat) == 0) n_.fetch_add(1);
        }
        XFreeEventData(d_, c);
      }
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[0].revents & (POLLERR | POLLHUP))) {
        err_line("Tarvo: Esc taps are no longer counted: the X connection failed");
        return;
      }
      if (fds[1].revents & POLLIN) return;
    }
  }

  std::once_flag started_;
  std::atomic<uint64_t> n_{0};
  KeyCode esc_ = 0;
};

// Wakes a caller at rest when the pointer moves, from XInput 2 raw motion
// on a thread and connection of its own. Raw motion is selected only while a
// wake waits, so a moving pointer costs nothing here once it has woken it.
class X11Pointer::MotionWatch : XiThread {
 public:
  ~MotionWatch() { stop(); }

  Status arm(Point from, std::function<void()> moved) {
    std::call_once(started_, [this] {
      start_status_ = open(0);
      if (start_status_) start_status_ = run([this] { loop(); });
    });
    if (!start_status_) return start_status_;
    {
      std::lock_guard<std::mutex> g(m_);
      if (broken_) return err("the X connection that watched the pointer failed");
      from_ = from;
      moved_ = std::move(moved);
    }
    poke();
    return Status();
  }

  void cancel() {
    std::lock_guard<std::mutex> g(m_);
    moved_ = nullptr;
  }

 private:
  void select(bool on) {
    if (on == selected_) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(d_, DefaultRootWindow(d_), &mask, 1);
    XFlush(d_);
    selected_ = on;
  }

  // Runs the wake waiting, unless it was dropped meanwhile.
  void fire() {
    std::function<void()> moved;
    {
      std::lock_guard<std::mutex> g(m_);
      moved = std::move(moved_);
      moved_ = nullptr;
    }
    if (moved) moved();
  }

  // A newly asked wake: raw motion from now on, and a look at where the
  // pointer is, for a move made before the selection took hold.
  void take_wish() {
    std::optional<Point> from;
    {
      std::lock_guard<std::mutex> g(m_);
      if (moved_) from = from_;
    }
    select(from.has_value());
    if (!from) return;
    Window root_ret = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    bool seen =
        XQueryPointer(d_, DefaultRootWindow(d_), &root_ret, &child, &rx, &ry, &wx, &wy, &mask) != 0;
    // Off the screen counts as a move: the caller reads it for itself.
    if (!seen || Point{rx, ry} != *from) {
      select(false);
      fire();
    }
  }

  void loop() {
    pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
      bool moved = false;
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        XGenericEventCookie* c = &e.xcookie;
        if (c->type == GenericEvent && c->extension == opcode_ && c->evtype == XI_RawMotion)
          moved = true;
      }
      if (moved && selected_) {
        select(false);
        fire();
      }
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[0].revents & (POLLERR | POLLHUP))) {
        err_line("Tarvo: the pointer's moves are no longer watched: the X connection failed");
        {
          std::lock_guard<std::mutex> g(m_);
          broken_ = true;
        }
        // The caller waiting is woken, to find the watch gone and poll.
        fire();
        return;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t v = 0;
        (void)!read(wake_, &v, sizeof v);
        if (quit_) return;
        take_wish();
      }
    }
  }

  std::once_flag started_;
  Status start_status_;
  std::mutex m_;
  Point from_;
  std::function<void()> moved_;
  bool broken_ = false;
  bool selected_ = false;  // the thread's own
};

namespace {

Rect intersect(const Rect& a, const Rect& b) {
  int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
  int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
  if (x1 <= x0 || y1 <= y0) return a;
  return Rect{int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

}  // namespace

X11Pointer::X11Pointer()
    : impl_(std::make_unique<Impl>()),
      escapes_(std::make_unique<EscapeCounter>()),
      motion_(std::make_unique<MotionWatch>()) {}
X11Pointer::~X11Pointer() = default;

uint64_t X11Pointer::escape_presses() {
  return escapes_->count();
}

Result<std::vector<Monitor>> X11Pointer::monitors() {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return err(s.error());
  Display* d = impl_->d;
  std::vector<Monitor> out;
  // The host's scale, so these monitors agree with its windows.
  double scale = desktop_scale_now();
  if (impl_->randr) {
    int n = 0;
    x11::ErrorCheck check(d);
    XRRMonitorInfo* info = XRRGetMonitors(d, impl_->root(), True, &n);
    if (check.check() != 0) {
      if (info != nullptr) XRRFreeMonitors(info);
      return err("the monitor list cannot be read");
    }
    for (int i = 0; i < n; ++i) {
      Monitor m;
      if (info[i].name != None) {
        if (char* name = XGetAtomName(d, info[i].name)) {
          m.name = name;
          XFree(name);
        }
      }
      m.position = {info[i].x, info[i].y};
      m.size = {uint32_t(std::max(info[i].width, 0)), uint32_t(std::max(info[i].height, 0))};
      m.primary = info[i].primary != 0;
      m.scale_factor = scale;
      out.push_back(m);
    }
    if (info != nullptr) XRRFreeMonitors(info);
  }
  if (out.empty()) {
    // No RandR monitors: the whole screen is one.
    Monitor m;
    int screen = DefaultScreen(d);
    m.size = {uint32_t(DisplayWidth(d, screen)), uint32_t(DisplayHeight(d, screen))};
    m.scale_factor = scale;
    out.push_back(m);
  }
  // Servers such as Xvfb mark no monitor primary: the first stands in.
  if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; }))
    out.front().primary = true;
  std::optional<Rect> wa = impl_->work_area();
  for (Monitor& m : out) {
    Rect whole{m.position.x, m.position.y, m.size.width, m.size.height};
    m.work_area = wa ? intersect(whole, *wa) : whole;
  }
  return out;
}

Result<Point> X11Pointer::cursor_pos() {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return err(s.error());
  Window root_ret = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(impl_->d, impl_->root(), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
    return err("the pointer is on another screen");
  return Point{rx, ry};
}

Status X11Pointer::wake_on_motion(Point from, std::function<void()> moved) {
  return motion_->arm(from, std::move(moved));
}

void X11Pointer::cancel_motion_wake() {
  motion_->cancel();
}

bool X11Pointer::key_down(Key k) {
  std::vector<KeySym> syms = keysyms_of(k);
  std::lock_guard<std::mutex> g(m_);
  if (!impl_->open()) return false;
  char keys[32] = {};
  XQueryKeymap(impl_->d, keys);
  for (KeySym s : syms) {
    KeyCode c = XKeysymToKeycode(impl_->d, s);
    if (c != 0 && (keys[c / 8] & (1 << (c % 8))) != 0) return true;
  }
  return false;
}

Result<std::string> X11Pointer::current_cursor_name() {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return err(s.error());
  if (!impl_->fixes) return err("the X server has no cursor names (XFixes 2)");
  // Version 2 answers the image together with the cursor's name.
  XFixesCursorImage* img = XFixesGetCursorImage(impl_->d);
  if (img == nullptr) return err("the current cursor cannot be read");
  std::string name = img->name != nullptr ? img->name : "";
  XFree(img);
  return name;
}

}  // namespace tarvo::platform::linux_backend
