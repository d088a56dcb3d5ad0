/*
 * Turns the button and motion events of passive grabs on the root window into MouseEvents for a
 * callback. start() opens the connection, makes the first grabs and only then launches the thread,
 * which from there on is the one user of the connection; other callers ask for new grabs just by
 * signalling the eventfd. Each such wake-up leads to regrab(), which fetches the current wish,
 * compares it with the one last set up and keeps the refusals and reports per gesture. Gestures
 * travel as int because they also index those arrays.
 */
#include "platform/linux/x11_mouse_hook.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_window_queries.h"
#include "util/log.h"

namespace tarvo::platform::x11 {
namespace {

constexpr unsigned kEventMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
constexpr int kWheelStep = 120;

unsigned x_button(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return Button1;
    case MouseButton::Middle:
      return Button2;
    case MouseButton::Right:
      return Button3;
    case MouseButton::X1:
      return 8;
    case MouseButton::X2:
      return 9;
  }
  return Button1;
}

// Undoes x_button(). Buttons 6, 7 and those above 9 give nothing and are dropped by handle(),
// which takes 4 and 5 as wheel turns before it asks here.
std::optional<MouseButton> from_x_button(unsigned b) {
  switch (b) {
    case Button1:
      return MouseButton::Left;
    case Button2:
      return MouseButton::Middle;
    case Button3:
      return MouseButton::Right;
    case 8:
      return MouseButton::X1;
    case 9:
      return MouseButton::X2;
    default:
      return std::nullopt;
  }
}

const char* button_name(unsigned b) {
  switch (b) {
    case Button1:
      return "the left button";
    case Button2:
      return "the middle button";
    case 8:
      return "the first extra button";
    case 9:
      return "the second extra button";
    default:
      return "a mouse button";
  }
}

}  // namespace

X11MouseHook::~X11MouseHook() {
  // The thread runs for the life of the process; at exit it is left behind.
  if (thread_.joinable()) thread_.detach();
}

Status X11MouseHook::start(std::function<MouseGrabs()> grabs,
                           std::function<bool(const MouseEvent&)> proc, GrabReport on_grab) {
  if (d_ != nullptr) return err("the mouse hook is already running");
  Display* d = open_own_display();
  if (d == nullptr) return err("cannot open the X display");
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    // Copied before the cleanup calls, which may overwrite errno.
    std::string e = std::strerror(errno);
    forget_display(d);
    XCloseDisplay(d);
    return err(fmt::format("cannot create the wake-up eventfd: {}", e));
  }
  // Members are set only once both the connection and the eventfd exist, so a start that failed up
  // to here leaves d_ null and can be repeated.
  d_ = d;
  wake_fd_ = fd;
  mods_ = modifier_masks(d);
  grabs_ = std::move(grabs);
  proc_ = std::move(proc);
  on_grab_ = std::move(on_grab);
  // Runs on the caller's thread while no loop uses the connection yet, so a refusal can reach
  // on_grab before start() returns; later reports come from the hook thread.
  regrab();
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    fatal(fmt::format("Tarvo: failed to start the mouse hook thread: {}", e.what()));
  }
  return Status();
}

void X11MouseHook::grabs_changed() {
  if (wake_fd_ < 0) return;
  uint64_t one = 1;
  // A full counter still wakes the thread, so a failed write loses nothing.
  (void)!write(wake_fd_, &one, sizeof one);
}

bool X11MouseHook::wanted(int gesture, const MouseGrabs& want) const {
  switch (MouseGesture(gesture)) {
    case MouseGesture::Trigger:
      return want.trigger.has_value();
    case MouseGesture::FastLane:
      // An empty modifier set counts as no wish: mask 0 would grab every plain left click.
      return want.fast_lane_mods && *want.fast_lane_mods != 0;
    case MouseGesture::SessionCtrl:
      return want.session_ctrl;
  }
  return false;
}

uint32_t X11MouseHook::wish_of(int gesture, const MouseGrabs& want) {
  switch (MouseGesture(gesture)) {
    case MouseGesture::Trigger:
      // The added 1 keeps a button whose enum value is 0 apart from 0, which means no trigger.
      return want.trigger ? uint32_t(*want.trigger) + 1 : 0;
    case MouseGesture::FastLane:
      return want.fast_lane_mods.value_or(0);
    case MouseGesture::SessionCtrl:
      return want.session_ctrl ? 1 : 0;
  }
  return 0;
}

// Call it only for a gesture that wanted() accepts, since the optional trigger and fast-lane
// modifiers are dereferenced here untested.
std::string X11MouseHook::grab_gesture(int gesture, const MouseGrabs& want) {
  ::Window root = DefaultRootWindow(d_);
  std::string failure;
  // A refused XGrabButton shows up as an X error, not in a return value, so each call has its own
  // check. The first failure gives the text, and the remaining variants are still tried.
  auto grab = [&](unsigned button, unsigned mask) {
    ErrorCheck ec(d_);
    XGrabButton(d_, button, mask, root, False, kEventMask, GrabModeAsync, GrabModeAsync, None,
                None);
    int code = ec.check();
    if (code != 0 && failure.empty())
      failure = code == BadAccess
                    ? fmt::format("another program has grabbed {}", button_name(button))
                    : fmt::format("the X server refused a grab of {} (error {})",
                                  button_name(button), code);
  };
  switch (MouseGesture(gesture)) {
    case MouseGesture::Trigger:
      // AnyModifier includes the lock keys, so the trigger needs no loop over the variants.
      grab(x_button(*want.trigger), AnyModifier);
      break;
    case MouseGesture::FastLane: {
      unsigned mask = x_mask(*want.fast_lane_mods, mods_);
      for (unsigned v : mods_.variants) grab(Button1, mask | v);
      break;
    }
    case MouseGesture::SessionCtrl:
      // Ctrl with every combination of Shift, Alt and Super beside it.
      for (uint32_t extra = 0; extra < 8; ++extra) {
        // A passive grab matches its modifiers exactly, so each set needs its own: extra = 5 (bits
        // 1 and 4) gives Ctrl+Shift+Super, and 8 sets with 4 lock variants make 32 grabs.
        uint32_t mods = kModCtrl | ((extra & 1) ? uint32_t(kModShift) : 0u) |
                        ((extra & 2) ? uint32_t(kModAlt) : 0u) |
                        ((extra & 4) ? uint32_t(kModSuper) : 0u);
        unsigned mask = x_mask(mods, mods_);
        for (unsigned v : mods_.variants) grab(Button1, mask | v);
      }
      break;
  }
  return failure;
}

void X11MouseHook::regrab() {
  MouseGrabs want = grabs_ ? grabs_() : MouseGrabs{};
  bool fresh = !(want == set_up_);
  if (fresh) {
    // Gestures can share a button and modifiers (Button1 with Ctrl+Shift is
    // both a fast-lane set and a session one), so a changed wish starts over
    // rather than ungrabbing one gesture's part of a shared grab.
    XUngrabButton(d_, AnyButton, AnyModifier, DefaultRootWindow(d_));
    // Stored before any grab is tried: failures live in refused_, so the next wake-up with the
    // same wish retries them without ungrabbing what was taken.
    set_up_ = want;
  }
  for (int g = 0; g < kGestures; ++g) {
    if (!wanted(g, want)) {
      refused_[g].clear();
    } else if (fresh || !refused_[g].empty()) {
      // A partly refused gesture keeps what it got (its other lock-key
      // variants still work) and is tried again until all of it is ours.
      refused_[g] = grab_gesture(g, want);
    }
    if (!refused_[g].empty()) {
      // Compares the wish and not the message, so a trigger moved to another button that is
      // refused too is reported again.
      if (reported_[g] != wish_of(g, want)) {
        reported_[g] = wish_of(g, want);
        if (on_grab_) on_grab_(MouseGesture(g), refused_[g]);
      }
    } else if (reported_[g]) {
      // Reached when the grab is taken at last, and also when the gesture is no longer wanted,
      // since refused_ was cleared above. Either way the empty report withdraws the earlier one.
      reported_[g].reset();
      if (on_grab_) on_grab_(MouseGesture(g), std::nullopt);
    }
  }
  XFlush(d_);
}

void X11MouseHook::handle(const XEvent& e) {
  MouseEvent m;
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease: {
      const XButtonEvent& b = e.xbutton;
      m.pos = Point{int32_t(b.x_root), int32_t(b.y_root)};
      m.mods = mods_from_state(b.state, mods_);
      // No grab names these buttons; they arrive while a grabbed button is held and its pointer
      // grab is active.
      if (b.button == Button4 || b.button == Button5) {
        // A wheel notch is a press and a release; the press stands for the turn.
        if (e.type == ButtonRelease) return;
        m.kind = MouseEvent::Kind::Wheel;
        m.wheel_delta = b.button == Button4 ? kWheelStep : -kWheelStep;
      } else {
        auto button = from_x_button(b.button);
        if (!button) return;
        m.kind = e.type == ButtonPress ? MouseEvent::Kind::Down : MouseEvent::Kind::Up;
        m.button = *button;
      }
      break;
    }
    case MotionNotify:
      m.kind = MouseEvent::Kind::Move;
      m.pos = Point{int32_t(e.xmotion.x_root), int32_t(e.xmotion.y_root)};
      m.mods = mods_from_state(e.xmotion.state, mods_);
      break;
    default:
      return;
  }
  // What we grabbed is withheld from other programs whatever the answer: an
  // asynchronous grab cannot hand an event on.
  if (proc_) (void)proc_(m);
}

void X11MouseHook::loop() {
  pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (true) {
    // The queue must be emptied before poll(): Xlib may already have read events off the socket,
    // for instance while regrab() waited for replies, and poll() would sleep although they are
    // there.
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      handle(e);
    }
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_line("Tarvo: mouse hook stopped: poll failed: {}", std::strerror(errno));
      return;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      err_line("Tarvo: mouse hook stopped: the X connection closed");
      return;
    }
    if (fds[1].revents & POLLIN) {
      // Reading resets the counter, so several signals collapse into one regrab(). It comes before
      // regrab() so that a change signalled during the grabbing wakes the loop once more.
      uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
      regrab();
    }
  }
}

}  // namespace tarvo::platform::x11
