// Watches a program start from outside, without touching it: with the RECORD
// extension it sees every key grab a new client asks for, and it polls the
// root's children for the perch (a 96x170 override-redirect window) mapped
// inside the screen. Lines, each with CLOCK_MONOTONIC seconds:
//   READY <t>            recording; start the program now
//   GRABKEY <t>          one key grab request of a client that connected later
//   PERCH <t>            the perch is mapped on screen
//   TIMEOUT <t>          nothing more within the time given
// Usage: bench_idle_probe SECONDS
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void on_record(XPointer, XRecordInterceptData* d) {
  if (d->category == XRecordFromClient && d->data != nullptr && d->data[0] == X_GrabKey) {
    std::printf("GRABKEY %.6f\n", now());
    std::fflush(stdout);
  }
  XRecordFreeData(d);
}

bool perch_on_screen(Display* d) {
  ::Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return false;
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a)) continue;
    found = a.override_redirect && a.map_state == IsViewable && a.width == 96 && a.height == 170 &&
            a.x < sw && a.y < sh && a.x + a.width > 0 && a.y + a.height > 0;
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
  std::printf("READY %.6f\n", now());
  std::fflush(stdout);
  double start = now();
  while (now() - start < limit) {
    XRecordProcessReplies(data);
    if (perch_on_screen(control)) {
      XRecordProcessReplies(data);
      std::printf("PERCH %.6f\n", now());
      std::fflush(stdout);
      return 0;
    }
    usleep(5000);
  }
  XRecordProcessReplies(data);
  std::printf("TIMEOUT %.6f\n", now());
  return 0;
}
