// Measures the freeze from outside, as a user sees it. A window whose colour
// changes every 3 ms and never repeats within a run covers part of the screen;
// the probe presses the trigger through XTest and polls one pixel of the
// screen. A frame counts as frozen only when the pixel holds a colour the
// window had around the press (as it was, or dimmed): a colour from an earlier
// snip is a stale frame and never counts.
//
//   bench_freeze_probe floor N      "FLOOR capture=<ms>": the XShm capture of the screen
//   bench_freeze_probe tarvo N      per trial "TRIAL frozen=<ms> dimmed=<ms>" and
//                                   "TRACK <ms>" lines (pointer move -> painted edge)
//   bench_freeze_probe peer N CMD   per trial "PEER frozen=<ms>" for the command CMD
//
// "none" stands for a figure that was not seen within the trial's time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#undef Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_screen.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}
double ms_since(Clock::time_point t) { return ms_between(t, Clock::now()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb rgb_of(unsigned long p) { return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)}; }
bool near(Rgb a, Rgb b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
Rgb dimmed(Rgb c) { return {c.r / 2, c.g / 2, c.b / 2}; }
// Some uniform darkening of c, as a peer's overlay may use.
bool darkened(Rgb p, Rgb c) {
  if (std::min({c.r, c.g, c.b}) < 60) return near(p, c, 3);
  double kr = double(p.r) / c.r, kg = double(p.g) / c.g, kb = double(p.b) / c.b;
  double lo = std::min({kr, kg, kb}), hi = std::max({kr, kg, kb});
  return lo > 0.15 && hi < 1.03 && hi - lo < 0.04;
}

// A managed window at (100, 100), 800x600, whose colour changes every 3 ms.
// Each colour is remembered with the time it was drawn.
struct Flicker {
  Display* d = nullptr;
  Window w = 0;
  std::atomic<bool> stop{false};
  std::thread t;
  std::mutex m;
  std::deque<std::pair<Clock::time_point, Rgb>> history;

  bool start() {
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    int s = DefaultScreen(d);
    w = XCreateSimpleWindow(d, RootWindow(d, s), 100, 100, 800, 600, 0, 0, 0);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 100;
    hints.y = 100;
    hints.width = 800;
    hints.height = 600;
    XSetWMNormalHints(d, w, &hints);
    XStoreName(d, w, "freeze probe");
    XMapRaised(d, w);
    XSync(d, False);
    t = std::thread([this] {
      GC gc = XCreateGC(d, w, 0, nullptr);
      // An odd multiplier walks all 2^24 colours before one comes back.
      for (unsigned long i = 1; !stop; ++i) {
        unsigned long colour = (i * 0x9E3779ul) & 0xffffff;
        XSetForeground(d, gc, colour);
        XFillRectangle(d, w, gc, 0, 0, 800, 600);
        XSync(d, False);
        {
          std::lock_guard<std::mutex> g(m);
          history.emplace_back(Clock::now(), rgb_of(colour));
          while (history.size() > 4000) history.pop_front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      XFreeGC(d, gc);
    });
    return true;
  }
  // The colours drawn from shortly before t0 up to t1.
  std::vector<Rgb> drawn(Clock::time_point t0, Clock::time_point t1) {
    std::lock_guard<std::mutex> g(m);
    std::vector<Rgb> out;
    std::optional<Rgb> before;
    for (const auto& [at, c] : history) {
      if (at < t0 - std::chrono::milliseconds(40)) {
        before = c;
        continue;
      }
      if (at > t1) break;
      out.push_back(c);
    }
    if (before) out.push_back(*before);
    return out;
  }
  ~Flicker() {
    stop = true;
    if (t.joinable()) t.join();
    if (d != nullptr) XCloseDisplay(d);
  }
};

unsigned long pixel_at(Display* d, int x, int y) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (img == nullptr) return ~0ul;
  unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
  XDestroyImage(img);
  return p;
}

int floor_run(int n) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  int s = DefaultScreen(d);
  uint32_t w = uint32_t(DisplayWidth(d, s)), h = uint32_t(DisplayHeight(d, s));
  XCloseDisplay(d);
  Flicker flicker;  // the same load on the server as the trials
  if (!flicker.start()) return 2;
  tarvo::platform::linux_backend::X11ScreenCapture cap;
  (void)cap.prepare(w, h);
  std::vector<double> caps;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    auto img = cap.capture_with({0, 0, w, h}, [](auto*, auto*, bool) {});
    caps.push_back(ms_since(t0));
    if (!img) {
      std::fprintf(stderr, "capture failed: %s\n", img.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("FLOOR capture=%.2f\n", median(caps));
  return 0;
}

// Polls (x, y) until pred holds for hold_ms on end, with the pixel unchanged
// throughout when same is set (the flicker below never holds a colour that
// long); answers when that began.
template <class Pred>
std::optional<double> until_steady(Display* d, int x, int y, Clock::time_point from, Pred pred,
                                   double hold_ms, double limit_ms, bool same = false) {
  std::optional<double> since;
  unsigned long held = ~0ul;
  while (ms_since(from) < limit_ms) {
    unsigned long raw = pixel_at(d, x, y);
    Rgb p = rgb_of(raw);
    double now = ms_since(from);
    if (pred(p) && (!same || !since || raw == held)) {
      if (!since) {
        since = now;
        held = raw;
      }
      if (now - *since >= hold_ms) return since;
    } else {
      since.reset();
    }
    // Polling much faster than this starves the X server of time for the
    // program being measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

void print_ms(const char* name, std::optional<double> v) {
  if (v)
    std::printf(" %s=%.2f", name, *v);
  else
    std::printf(" %s=none", name);
}

int tarvo_run(int n) {
  Flicker flicker;
  if (!flicker.start()) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const unsigned kTrigger = 8;  // the first extra button
  const int px = 700, py = 600;  // far from the selection: dimmed once the page draws
  const int ax = 150, ay = 150;  // the press
  KeyCode esc = XKeysymToKeycode(d, XK_Escape);
  for (int i = 0; i < n; ++i) {
    XTestFakeMotionEvent(d, -1, ax, ay, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto press = Clock::now();
    XTestFakeButtonEvent(d, kTrigger, True, 0);
    XFlush(d);
    // Frozen: the pixel holds a colour c the window drew around the press,
    // as drawn or dimmed, and keeps to c (dimmed or not) while the window
    // goes on flickering. A colour from before the press would be an
    // earlier snip's frame. Dimmed: from when it shows c dimmed and stays so.
    auto since_press = [&](Rgb p) -> std::optional<Rgb> {
      for (Rgb c : flicker.drawn(press, Clock::now()))
        if (near(p, c, 4) || near(p, dimmed(c), 4)) return c;
      return std::nullopt;
    };
    std::optional<Rgb> held;
    std::optional<double> frozen, dim;
    static const bool trace = std::getenv("FREEZE_TRACE") != nullptr;
    unsigned long last_raw = ~0ul;
    while (ms_since(press) < 3000) {
      unsigned long raw = pixel_at(d, px, py);
      Rgb p = rgb_of(raw);
      double now = ms_since(press);
      if (trace && raw != last_raw) std::fprintf(stderr, "  px %.2f %06lx\n", now, raw);
      last_raw = raw;
      bool kept = held && (near(p, *held, 6) || near(p, dimmed(*held), 4));
      if (!kept) {
        held = since_press(p);
        frozen = held ? std::optional<double>(now) : std::nullopt;
        dim.reset();
      }
      if (held) {
        if (near(p, dimmed(*held), 4)) {
          if (!dim) dim = now;
        } else {
          dim.reset();
        }
      }
      if (frozen && now - *frozen >= 250 && dim && now - *dim >= 150) break;
      // Polling much faster than this starves the X server of time for the
      // program being measured.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (frozen && ms_since(press) - *frozen < 250) frozen.reset();
    if (!frozen) held.reset();
    if (dim && (!frozen || ms_since(press) - *dim < 150)) dim.reset();
    std::printf("TRIAL");
    print_ms("frozen", frozen);
    print_ms("dimmed", dim);
    std::printf("\n");

    // Drag tracking: the selection's right edge moves across (400, 300)
    // between x 350 and 450; inside it the frozen colour is clear, outside dimmed.
    if (held && dim) {
      Rgb c = *held;
      const int tx = 400, ty = 300;
      XTestFakeMotionEvent(d, -1, 350, 400, 0);
      XSync(d, False);
      (void)until_steady(d, tx, ty, Clock::now(), [&](Rgb p) { return near(p, dimmed(c), 4); }, 30,
                         1500);
      for (int k = 0; k < 12; ++k) {
        bool grow = k % 2 == 0;
        auto moved = Clock::now();
        XTestFakeMotionEvent(d, -1, grow ? 450 : 350, 400, 0);
        XFlush(d);
        auto seen = until_steady(
            d, tx, ty, moved,
            [&](Rgb p) { return grow ? near(p, c, 6) : near(p, dimmed(c), 4); }, 0, 1500);
        if (seen)
          std::printf("TRACK %.2f\n", *seen);
        else
          std::printf("TRACK none\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    }
    // Abandon the snip with Esc, then let go: nothing is cut or delivered.
    XTestFakeKeyEvent(d, esc, True, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    XTestFakeKeyEvent(d, esc, False, 0);
    XTestFakeButtonEvent(d, kTrigger, False, 0);
    XSync(d, False);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  XCloseDisplay(d);
  return 0;
}

int peer_run(int n, const char* cmd) {
  Flicker flicker;
  if (!flicker.start()) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const int px = 700, py = 600;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    pid_t pid = 0;
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(cmd), nullptr};
    // A process group of its own, so that whatever it starts ends with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return 1;
    // The peer starts after its command: any colour drawn since counts.
    auto frozen = until_steady(
        d, px, py, start,
        [&](Rgb p) {
          for (Rgb c : flicker.drawn(start, Clock::now()))
            if (darkened(p, c)) return true;
          return false;
        },
        300, 5000, true);
    std::printf("PEER");
    print_ms("frozen", frozen);
    std::printf("\n");
    std::fflush(stdout);
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }
  XCloseDisplay(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s floor|tarvo|peer N [CMD]\n", argv[0]);
    return 2;
  }
  std::string what = argv[1];
  int n = std::max(1, std::atoi(argv[2]));
  if (what == "floor") return floor_run(n);
  if (what == "tarvo") return tarvo_run(n);
  if (what == "peer" && argc > 3) return peer_run(n, argv[3]);
  std::fprintf(stderr, "unknown run: %s\n", what.c_str());
  return 2;
}
