// Measures the freeze from outside, as a user sees it: a window whose colour
// changes every 4 ms, a trigger press through XTest, and one pixel of the
// screen polled until it stops changing. Beside it, the floor: the capture of
// the same screen and the backdrop encode of that frame, in this process.
//
//   bench_freeze_probe latency N    prints "FLOOR capture=<ms> encode=<ms> total=<ms>",
//                                   measured while the window flickers, then one
//                                   "LATENCY <ms>" per trial
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/backdrop.h"
#include "platform/linux/x11_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int floor_run(int n) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  int s = DefaultScreen(d);
  uint32_t w = uint32_t(DisplayWidth(d, s)), h = uint32_t(DisplayHeight(d, s));
  XCloseDisplay(d);
  tarvo::platform::linux_backend::X11ScreenCapture cap;
  (void)cap.capture({0, 0, w, h});  // the shared segment is made once
  std::vector<double> caps, encs, totals;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    auto img = cap.capture({0, 0, w, h});
    double c = ms_since(t0);
    if (!img) {
      std::fprintf(stderr, "capture failed: %s\n", img.error().c_str());
      return 1;
    }
    auto t1 = Clock::now();
    auto jpeg = tarvo::capture::encode_freeze_frame(*img);
    double e = ms_since(t1);
    if (!jpeg) return 1;
    caps.push_back(c);
    encs.push_back(e);
    totals.push_back(c + e);
  }
  std::printf("FLOOR capture=%.2f encode=%.2f total=%.2f\n", median(caps), median(encs),
              median(totals));
  return 0;
}

// A managed window at (100, 100) whose colour changes every 4 ms.
struct Flicker {
  Display* d = nullptr;
  Window w = 0;
  std::atomic<bool> stop{false};
  std::thread t;

  bool start() {
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    int s = DefaultScreen(d);
    w = XCreateSimpleWindow(d, RootWindow(d, s), 100, 100, 400, 300, 0, 0, 0);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 100;
    hints.y = 100;
    hints.width = 400;
    hints.height = 300;
    XSetWMNormalHints(d, w, &hints);
    XStoreName(d, w, "freeze probe");
    XMapRaised(d, w);
    XSync(d, False);
    t = std::thread([this] {
      GC gc = XCreateGC(d, w, 0, nullptr);
      for (unsigned long i = 1; !stop; ++i) {
        unsigned long colour = ((i * 40503u) & 0xffffff) | 0x101010;
        XSetForeground(d, gc, colour);
        XFillRectangle(d, w, gc, 0, 0, 400, 300);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
      XFreeGC(d, gc);
    });
    return true;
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

int latency_run(int n) {
  Flicker flicker;
  if (!flicker.start()) return 2;
  // The floor under the same load on the server as the trials.
  if (int rc = floor_run(15); rc != 0) return rc;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(d, flicker.w, DefaultRootWindow(d), 200, 150, &x, &y, &child);
  const unsigned kTrigger = 8;  // the first extra button
  for (int i = 0; i < n; ++i) {
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unsigned long last = pixel_at(d, x, y);
    auto press = Clock::now();
    XTestFakeButtonEvent(d, kTrigger, True, 0);
    XFlush(d);
    double last_change = -1;
    // Frozen: no change for 400 ms while the window goes on flickering.
    while (ms_since(press) < 5000) {
      unsigned long p = pixel_at(d, x, y);
      double now = ms_since(press);
      if (p != last) {
        last = p;
        last_change = now;
      } else if (last_change >= 0 && now - last_change > 400) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XTestFakeButtonEvent(d, kTrigger, False, 0);  // a click: the overlay idles
    XSync(d, False);
    if (ms_since(press) >= 5000)
      std::printf("LATENCY none\n");
    else
      std::printf("LATENCY %.2f\n", last_change);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  XCloseDisplay(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s latency N\n", argv[0]);
    return 2;
  }
  std::string what = argv[1];
  int n = std::max(1, std::atoi(argv[2]));
  if (what == "latency") return latency_run(n);
  std::fprintf(stderr, "unknown run: %s\n", what.c_str());
  return 2;
}
