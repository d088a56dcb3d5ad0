// Measures the freeze from outside, as a user sees it. A window whose two
// halves change colour every 3 ms and never repeat within a run covers part
// of the screen; every channel of its colours is at least 128, so a
// darkened copy of one can never be a colour the live window shows, and the
// halves differ by 64 in every channel, so a uniform dark screen is never
// taken for a darkened copy of both. The probe presses the trigger
// through XTest (held as a hand holds it) and polls one pixel of the screen
// (a peer: one in each half).
// A snip counts as frozen only when the pixel holds a darkened copy of a
// colour the window drew around the press, and keeps it: the live screen
// cannot show that, and a colour from an earlier snip never counts.
//
//   bench_freeze_probe floor N          "FLOOR capture=<ms>": the XShm capture of the screen
//   bench_freeze_probe tarvo N          per trial "TRIAL dimmed=<ms>" and "TRACK <ms>"
//                                       lines (pointer move -> painted edge)
//   bench_freeze_probe resnip N PID     snips in a row, each abandoned with Esc and
//                                       the next 0.7 s later: per trial "RESNIP
//                                       dimmed=<ms> cpu=<ms>" (PID's main thread's CPU
//                                       from the press to the next press), then
//                                       "IDLE cpu=<ms>": that thread over as long
//                                       with no snip
//   bench_freeze_probe cut N            real cuts: press, drag a box over the flicker
//                                       window, let go; per cut "CUT dimmed=<ms>"
//   bench_freeze_probe native N         per trial "NATIVE dimmed=<ms>": the same press and
//                                       watch for bench_min_freeze, then Esc and release
//   bench_freeze_probe peer N CMD       per trial "PEER dimmed=<ms>" for the command CMD
//                                       ("undimmed" after it: frozen, not darkened)
//
// "none" stands for a figure that was not seen within the trial's time: a
// missed trial is printed, never dropped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#undef Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
double ms_since(Clock::time_point t) {
  return ms_between(t, Clock::now());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb rgb_of(unsigned long p) {
  return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
}
bool near(Rgb a, Rgb b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
Rgb dimmed(Rgb c) {
  return {c.r / 2, c.g / 2, c.b / 2};
}
// Never a colour the live window shows: those have every channel >= 128.
bool live(Rgb p) {
  return p.r >= 128 && p.g >= 128 && p.b >= 128;
}
// Both halves darkened alike, p = k * c + b in all six channels: the screen
// holds a darkened copy of the frame (b: an overlay colour a little above
// black, as ksnip's). The colours' channels are at least 128, so even a
// strong darkening keeps a few steps of each. A uniform screen gives k = 0,
// the live window k = 1.
bool darkened(Rgb right, Rgb left, Rgb c_right, Rgb c_left) {
  if (live(right) || live(left)) return false;
  const double xs[6] = {double(c_right.r), double(c_right.g), double(c_right.b),
                        double(c_left.r),  double(c_left.g),  double(c_left.b)};
  const double ys[6] = {double(right.r), double(right.g), double(right.b),
                        double(left.r),  double(left.g),  double(left.b)};
  double mx = 0, my = 0;
  for (int i = 0; i < 6; ++i) {
    mx += xs[i] / 6;
    my += ys[i] / 6;
  }
  double sxx = 0, sxy = 0;
  for (int i = 0; i < 6; ++i) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  if (sxx <= 0) return false;
  double k = sxy / sxx, b = my - k * mx;
  if (k < 0.04 || k > 0.92 || std::abs(b) > 24) return false;
  for (int i = 0; i < 6; ++i)
    if (std::abs(ys[i] - (k * xs[i] + b)) > 3.0) return false;
  return true;
}

// The main-thread CPU time of a process, in ms; negative when unreadable.
double main_thread_cpu_ms(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  unsigned long utime = 0, stime = 0;
  // After the name: state, then fields 4..13, then utime and stime.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
      2)
    return -1;
  return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The two colours of the flicker window at one moment: its right half
// (x >= 500 on screen) and its left half.
struct Drawn {
  Rgb right, left;
};

// A managed window at (100, 100), 800x600, whose halves change colour every
// 3 ms. Each pair is remembered with the time it was drawn.
struct Flicker {
  Display* d = nullptr;
  Window w = 0;
  std::atomic<bool> stop{false};
  std::thread t;
  std::mutex m;
  std::deque<std::pair<Clock::time_point, Drawn>> history;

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
      // An odd multiplier walks all 2^21 indices before one comes back; each
      // gives seven bits to every channel, above 128.
      for (unsigned long i = 1; !stop; ++i) {
        unsigned long j = (i * 0x1F3D5Bul) & 0x1fffff;
        unsigned long colour =
            0x808080ul | (j & 0x7f) << 16 | (j >> 7 & 0x7f) << 8 | (j >> 14 & 0x7f);
        // Each channel moved by 64 within 128-255.
        unsigned long other = 0x808080ul | (((colour & 0x7f7f7ful) + 0x404040ul) & 0x7f7f7ful);
        XSetForeground(d, gc, other);
        XFillRectangle(d, w, gc, 0, 0, 400, 600);
        XSetForeground(d, gc, colour);
        XFillRectangle(d, w, gc, 400, 0, 400, 600);
        XSync(d, False);
        {
          std::lock_guard<std::mutex> g(m);
          history.emplace_back(Clock::now(), Drawn{rgb_of(colour), rgb_of(other)});
          while (history.size() > 4000) history.pop_front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      XFreeGC(d, gc);
    });
    return true;
  }
  // The colours drawn from shortly before t0 up to t1.
  std::vector<Drawn> drawn(Clock::time_point t0, Clock::time_point t1) {
    std::lock_guard<std::mutex> g(m);
    std::vector<Drawn> out;
    std::optional<Drawn> before;
    for (const auto& [at, c] : history) {
      if (at < t0 - std::chrono::milliseconds(40)) {
        before = c;
        continue;
      }
      if (at > t1) break;
      out.push_back(c);
    }
    if (before) out.insert(out.begin(), *before);
    return out;
  }
  // How long ago the window last changed colour.
  double last_drawn_ms() {
    std::lock_guard<std::mutex> g(m);
    return history.empty() ? 1e9 : ms_since(history.back().first);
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
  // Each capture converts into the last one's pixels, as the program's snips
  // in a row do; the first, into fresh memory, is given on its own. The grab
  // is the server's copy into the shared segment alone.
  std::vector<double> caps, grabs;
  double fresh = 0;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    auto img =
        cap.capture_with({0, 0, w, h}, [&](auto*, auto*, bool) { grabs.push_back(ms_since(t0)); });
    (i == 0 ? fresh : caps.emplace_back()) = ms_since(t0);
    if (!img) {
      std::fprintf(stderr, "capture failed: %s\n", img.error().c_str());
      return 1;
    }
    cap.recycle(std::move(img->rgba));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (caps.empty()) caps.push_back(fresh);
  std::printf("FLOOR grab=%.2f fresh=%.2f\n", median(grabs), fresh);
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

constexpr unsigned kTrigger = 8;     // the first extra button
constexpr int kPx = 700, kPy = 600;  // far from the selection: dimmed once the snip shows

struct Seen {
  std::optional<double> dimmed;  // ms from the press
  Drawn colour;                  // the window's colours the frame holds
};

// Presses the trigger at (150, 150) and waits until the pixel shows a colour
// drawn around the press dimmed, and keeps it 150 ms. The trigger stays down.
Seen press_and_watch(Display* d, Flicker& flicker) {
  XTestFakeMotionEvent(d, -1, 150, 150, 0);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  auto press = Clock::now();
  XTestFakeButtonEvent(d, kTrigger, True, 0);
  XFlush(d);
  static const bool trace = std::getenv("FREEZE_TRACE") != nullptr;
  Seen seen;
  std::optional<Drawn> held;
  unsigned long last_raw = ~0ul;
  while (ms_since(press) < 3000) {
    unsigned long raw = pixel_at(d, kPx, kPy);
    Rgb p = rgb_of(raw);
    double now = ms_since(press);
    if (trace && raw != last_raw) std::fprintf(stderr, "  px %.2f %06lx\n", now, raw);
    last_raw = raw;
    if (!held || !near(p, dimmed(held->right), 4)) {
      held.reset();
      seen.dimmed.reset();
      for (const Drawn& c : flicker.drawn(press, Clock::now()))
        if (!live(p) && near(p, dimmed(c.right), 4)) {
          held = c;
          seen.dimmed = now;
          break;
        }
    }
    if (seen.dimmed && now - *seen.dimmed >= 150) {
      seen.colour = *held;
      return seen;
    }
    // Polling much faster than this starves the X server of time for the
    // program being measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  seen.dimmed.reset();
  return seen;
}

// Esc, held as a hand holds it.
void tap_escape(Display* d) {
  KeyCode esc = XKeysymToKeycode(d, XK_Escape);
  XTestFakeKeyEvent(d, esc, True, 0);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XTestFakeKeyEvent(d, esc, False, 0);
  XSync(d, False);
}

// Abandons the snip with Esc, then lets the trigger go.
void abandon(Display* d) {
  tap_escape(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  XTestFakeButtonEvent(d, kTrigger, False, 0);
  XSync(d, False);
}

// What every run watches through: the flicker window on screen and a
// connection of the run's own, with time for the window to be mapped.
struct Probe {
  Flicker flicker;
  Display* d = nullptr;
  bool open() {
    if (!flicker.start()) return false;
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return true;
  }
  ~Probe() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

int tarvo_run(int n) {
  Probe probe;
  if (!probe.open()) return 2;
  Flicker& flicker = probe.flicker;
  Display* d = probe.d;
  for (int i = 0; i < n; ++i) {
    Seen seen = press_and_watch(d, flicker);
    std::printf("TRIAL");
    print_ms("dimmed", seen.dimmed);
    std::printf("\n");

    // Drag tracking: the selection's right edge moves across (400, 300)
    // between x 350 and 450; inside it the frozen colour is clear, outside dimmed.
    if (seen.dimmed) {
      Rgb c = seen.colour.left;
      const int tx = 400, ty = 300;
      XTestFakeMotionEvent(d, -1, 350, 400, 0);
      XSync(d, False);
      (void)until_steady(
          d, tx, ty, Clock::now(), [&](Rgb p) { return near(p, dimmed(c), 4); }, 30, 1500);
      for (int k = 0; k < 12; ++k) {
        bool grow = k % 2 == 0;
        auto moved = Clock::now();
        XTestFakeMotionEvent(d, -1, grow ? 450 : 350, 400, 0);
        XFlush(d);
        auto seen_edge = until_steady(
            d, tx, ty, moved, [&](Rgb p) { return grow ? near(p, c, 6) : near(p, dimmed(c), 4); },
            0, 1500);
        if (seen_edge)
          std::printf("TRACK %.2f\n", *seen_edge);
        else
          std::printf("TRACK none\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    }
    abandon(d);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  return 0;
}

// The native floor: the same press and watch as Tarvo's trials, the same
// pause between them.
int native_run(int n) {
  Probe probe;
  if (!probe.open()) return 2;
  for (int i = 0; i < n; ++i) {
    Seen seen = press_and_watch(probe.d, probe.flicker);
    std::printf("NATIVE");
    print_ms("dimmed", seen.dimmed);
    std::printf("\n");
    abandon(probe.d);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  return 0;
}

// Snips in a row as a user makes them: press, look, Esc, and the next one
// 0.7 s after the Esc.
int resnip_run(int n, int pid) {
  Probe probe;
  if (!probe.open()) return 2;
  Flicker& flicker = probe.flicker;
  Display* d = probe.d;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    double cpu0 = main_thread_cpu_ms(pid);
    Seen seen = press_and_watch(d, flicker);
    // A look at the frozen frame before giving up on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abandon(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    double cpu1 = main_thread_cpu_ms(pid);
    std::printf("RESNIP");
    print_ms("dimmed", seen.dimmed);
    std::printf(" cpu=%.1f\n", cpu1 - cpu0);
    std::fflush(stdout);
    if (i == 0) {
      // The floor: the same thread for as long, with no snip, measured
      // after the first snip so that both run warm.
      auto idle_start = Clock::now();
      double idle_cpu = main_thread_cpu_ms(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(int(ms_since(start))));
      std::printf("IDLE cpu=%.1f over=%.0f\n", main_thread_cpu_ms(pid) - idle_cpu,
                  ms_since(idle_start));
      std::fflush(stdout);
    }
  }
  return 0;
}

// Cuts as a hand makes them: the trigger held, a drag over 200 ms from
// (150, 150) to (650, 500), then let go; the program delivers the cut.
int cut_run(int n) {
  Probe probe;
  if (!probe.open()) return 2;
  Display* d = probe.d;
  for (int i = 0; i < n; ++i) {
    Seen seen = press_and_watch(d, probe.flicker);
    for (int k = 1; k <= 12; ++k) {
      XTestFakeMotionEvent(d, -1, 150 + 500 * k / 12, 150 + 350 * k / 12, 0);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    XTestFakeButtonEvent(d, kTrigger, False, 0);
    XSync(d, False);
    std::printf("CUT");
    print_ms("dimmed", seen.dimmed);
    std::printf("\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  return 0;
}

// How long a peer may take to show its frozen screen. The Qt and KDE peers
// start up for 1.5-3 s at load 10 and for more than 8 s at load 40; a shorter
// window counted those slow starts as misses instead of as their time.
constexpr double kPeerLimitMs = 20000;

int peer_run(int n, const char* cmd) {
  Probe probe;
  if (!probe.open()) return 2;
  Flicker& flicker = probe.flicker;
  Display* d = probe.d;
  const int px = 700, py = 600;
  for (int i = 0; i < n; ++i) {
    // The pointer well away from both pixels: ksnip draws a magnifier
    // beside it.
    XTestFakeMotionEvent(d, -1, 1500, 950, 0);
    XSync(d, False);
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
    // The peer starts after its command: any colours drawn since count. The
    // halves are two requests, so a screen read between them holds the
    // left half of one moment beside the right half of the moment before.
    static const bool trace = std::getenv("FREEZE_TRACE") != nullptr;
    unsigned long last = ~0ul;
    // Spectacle shows the frozen screen without darkening it: colours the
    // window showed a while ago, held while the window goes on changing, are
    // a frozen screen too (a live one shows the latest).
    bool undimmed = false;
    auto frozen = until_steady(
        d, px, py, start,
        [&](Rgb p) {
          Rgb left = rgb_of(pixel_at(d, px - 400, py));
          if (trace && (unsigned long)(p.r << 16 | p.g << 8 | p.b) != last) {
            last = (unsigned long)(p.r << 16 | p.g << 8 | p.b);
            std::fprintf(stderr, "  %.0f right %d,%d,%d left %d,%d,%d\n", ms_since(start), p.r, p.g,
                         p.b, left.r, left.g, left.b);
          }
          std::vector<Drawn> seen = flicker.drawn(start, Clock::now());
          bool drawing = flicker.last_drawn_ms() < 50;
          for (size_t i = 0; i < seen.size(); ++i)
            for (size_t j = i > 0 ? i - 1 : 0; j <= i + 1 && j < seen.size(); ++j) {
              if (darkened(p, left, seen[i].right, seen[j].left)) {
                undimmed = false;
                return true;
              }
              if (drawing && i + 3 < seen.size() && near(p, seen[i].right, 2) &&
                  near(left, seen[j].left, 2)) {
                undimmed = true;
                return true;
              }
            }
          return false;
        },
        300, kPeerLimitMs, true);
    if (trace) {
      Rgb p = rgb_of(pixel_at(d, px, py)), left = rgb_of(pixel_at(d, px - 400, py));
      std::fprintf(stderr, "  final %d,%d,%d / %d,%d,%d\n", p.r, p.g, p.b, left.r, left.g, left.b);
    }
    // A compositor stalled under load holds an old picture too, but not for
    // a second while the window goes on changing.
    if (frozen && undimmed) {
      unsigned long held = pixel_at(d, px, py);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      if (pixel_at(d, px, py) != held || flicker.last_drawn_ms() > 50) frozen.reset();
    }
    std::printf("PEER");
    print_ms("dimmed", frozen);
    std::printf(frozen && undimmed ? " undimmed\n" : "\n");
    std::fflush(stdout);
    // A daemon's capture outlives the command that asked for it: Esc closes
    // it as a user would.
    tap_escape(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s floor|tarvo|native|resnip|cut|peer N [PID|CMD]\n", argv[0]);
    return 2;
  }
  std::string what = argv[1];
  int n = std::max(1, std::atoi(argv[2]));
  if (what == "floor") return floor_run(n);
  if (what == "tarvo") return tarvo_run(n);
  if (what == "native") return native_run(n);
  if (what == "resnip" && argc > 3) return resnip_run(n, std::atoi(argv[3]));
  if (what == "cut") return cut_run(n);
  if (what == "peer" && argc > 3) return peer_run(n, argv[3]);
  std::fprintf(stderr, "unknown run: %s\n", what.c_str());
  return 2;
}
