// Watches a program start from outside, without touching it: with the RECORD
// extension it sees every key grab a new client asks for, and it polls the
// root's children for the perch (a 96x170 override-redirect window) mapped
// inside the screen. Lines, each with CLOCK_MONOTONIC seconds:
//   READY <t>            recording; start the program now
//   GRABKEY <t>          one key grab request of a client that connected later
//   PERCH <t>            the perch is mapped on screen
//   PAINTED <t>          its bird is on the screen's pixels: the bird zone
//                        differs from what the screen showed there before
//   DONE <t>             painted, and the last key grab is a second old
//   TIMEOUT <t>          nothing more within the time given
// Usage: bench_idle_probe SECONDS [--no-keys]   (a program that grabs none)
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double last_grab = 0;

void on_record(XPointer, XRecordInterceptData* d) {
  if (d->category == XRecordFromClient && d->data != nullptr && d->data[0] == X_GrabKey) {
    last_grab = now();
    std::printf("GRABKEY %.6f\n", last_grab);
    std::fflush(stdout);
  }
  XRecordFreeData(d);
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The screen's pixels in the box, as the user sees them (the compositor's
// output on the root).
std::vector<uint32_t> pixels(Display* d, Box b) {
  std::vector<uint32_t> out;
  XImage* img = XGetImage(d, DefaultRootWindow(d), b.x, b.y, unsigned(b.w), unsigned(b.h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return out;
  out.reserve(size_t(b.w) * size_t(b.h));
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) out.push_back(uint32_t(XGetPixel(img, x, y)) & 0xffffffu);
  XDestroyImage(img);
  return out;
}

size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

bool perch_on_screen(Display* d, Box* where) {
  ::Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return false;
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a)) continue;
    found = a.override_redirect && a.map_state == IsViewable && a.width == 96 && a.height == 170 &&
            a.x >= 0 && a.y >= 0 && a.x + a.width <= sw && a.y + a.height <= sh;
    if (found) *where = Box{a.x, a.y + 170 - 68, 96, 68};  // the bird zone
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}  // windows come and go while polled

}  // namespace

int main(int argc, char** argv) {
  double limit = argc > 1 ? std::atof(argv[1]) : 20.0;
  const bool keys = !(argc > 2 && std::string_view(argv[2]) == "--no-keys");
  Display* control = XOpenDisplay(nullptr);
  Display* data = XOpenDisplay(nullptr);
  if (control == nullptr || data == nullptr) {
    std::fprintf(stderr, "idle_probe: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) {
    std::fprintf(stderr, "idle_probe: the X server has no RECORD extension\n");
    return 1;
  }
  XRecordRange* range = XRecordAllocRange();
  range->core_requests.first = X_GrabKey;
  range->core_requests.last = X_GrabKey;
  XRecordClientSpec clients = XRecordFutureClients;
  XRecordContext ctx = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XSync(control, False);
  if (ctx == 0 || !XRecordEnableContextAsync(data, ctx, on_record, nullptr)) {
    std::fprintf(stderr, "idle_probe: cannot record\n");
    return 1;
  }
  // The whole screen before the program starts: where the perch will be is
  // not known yet.
  int sw = DisplayWidth(control, DefaultScreen(control));
  int sh = DisplayHeight(control, DefaultScreen(control));
  std::vector<uint32_t> before = pixels(control, Box{0, 0, sw, sh});
  std::printf("READY %.6f\n", now());
  std::fflush(stdout);
  double start = now();
  Box zone;
  bool mapped = false, painted = false;
  // A bird is hundreds of pixels; a stray few are not one.
  constexpr size_t kBirdPixels = 400;
  while (now() - start < limit) {
    XRecordProcessReplies(data);
    if (!mapped && perch_on_screen(control, &zone)) {
      XRecordProcessReplies(data);
      std::printf("PERCH %.6f\n", now());
      std::fflush(stdout);
      mapped = true;
    }
    if (mapped) {
      std::vector<uint32_t> was;
      for (int y = zone.y; y < zone.y + zone.h; ++y)
        for (int x = zone.x; x < zone.x + zone.w; ++x) was.push_back(before[size_t(y) * sw + x]);
      if (!painted && differing(pixels(control, zone), was) >= kBirdPixels) {
        std::printf("PAINTED %.6f\n", now());
        std::fflush(stdout);
        painted = true;
      }
    }
    // The bird may come before the hotkeys: the watch goes on until their
    // burst is a second old.
    if (painted && (!keys || (last_grab > 0 && now() - last_grab >= 1.0))) {
      std::printf("DONE %.6f\n", now());
      return 0;
    }
    usleep(5000);
  }
  XRecordProcessReplies(data);
  std::printf("TIMEOUT %.6f\n", now());
  return 0;
}
