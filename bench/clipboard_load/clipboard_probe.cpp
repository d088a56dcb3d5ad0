// One clipboard write attempt after another on the real clipboard, while a
// second client grabs the X server for 100 ms at a time, as a busy desktop
// does. Prints, for the idle server and the grabbed one, how long an attempt
// takes to be answered, and whether each attempt's answer is what the
// clipboard then holds.
//   clipboard_probe TRIALS BUDGET_MS
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/linux/x11_clipboard.h"
// After our headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tarvo::platform;

std::shared_ptr<Image> picture(int n) {
  auto img = std::make_shared<Image>();
  img->width = 800;
  img->height = 600;
  img->rgba.resize(size_t(img->width) * img->height * 4);
  for (size_t i = 0; i < img->rgba.size(); ++i) img->rgba[i] = uint8_t(i * 7 + size_t(n));
  return img;
}

struct Figures {
  std::vector<double> ms;  // answer time of each attempt that succeeded
  int failed = 0;
  int untrue = 0;  // reported failed while we own the clipboard, or the other way
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

Figures run(linux_backend::X11Clipboard& clip, Display* d, int trials, uint64_t budget) {
  Figures f;
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  for (int i = 0; i < trials; ++i) {
    // Another program takes the clipboard between our writes.
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, clipboard, other, CurrentTime);
    XSync(d, False);
    // Out of step with the grabs, which that sync just waited out.
    std::this_thread::sleep_for(std::chrono::milliseconds(17 * i % 105));
    auto t0 = Clock::now();
    auto s = clip.set_image(picture(i), true, budget);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // A called-off attempt must not take the clipboard later.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Window owner = XGetSelectionOwner(d, clipboard);
    bool ours = owner != None && owner != other;
    if (s)
      f.ms.push_back(ms);
    else
      ++f.failed;
    if (bool(s) != ours) ++f.untrue;
    XDestroyWindow(d, other);
    XSync(d, False);
  }
  return f;
}

void print(const char* what, const Figures& f, int trials) {
  fmt::print(
      "{}: answered p50 {:.0f} ms, p95 {:.0f} ms, max {:.0f} ms; failed {}/{}; "
      "untrue outcomes {}/{} (goal 0)\n",
      what, pct(f.ms, 0.5), pct(f.ms, 0.95), pct(f.ms, 1.0), f.failed, trials, f.untrue, trials);
}

}  // namespace

int main(int argc, char** argv) {
  int trials = argc > 1 ? std::atoi(argv[1]) : 20;
  uint64_t budget = argc > 2 ? uint64_t(std::atoi(argv[2])) : 400;
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    fmt::print(stderr, "no X display\n");
    return 1;
  }
  linux_backend::X11Clipboard clip;
  // Started before the figures: the first write sets up the clipboard thread.
  (void)clip.set_text("warm", false);

  print(fmt::format("idle server, budget {} ms", budget).c_str(), run(clip, d, trials, budget),
        trials);

  std::atomic<bool> stop{false};
  std::thread grabber([&] {
    Display* g = XOpenDisplay(nullptr);
    while (!stop) {
      XGrabServer(g);
      XSync(g, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      XUngrabServer(g);
      XSync(g, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(g);
  });
  for (uint64_t b : {uint64_t(20), budget})
    print(fmt::format("server grabbed 100 ms at a time, budget {} ms", b).c_str(),
          run(clip, d, trials, b), trials);
  stop = true;
  grabber.join();
  XCloseDisplay(d);
  return 0;
}
