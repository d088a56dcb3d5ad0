// The least any freeze can do, as a floor for Tarvo's: on the trigger's
// press, capture the whole screen through XShm, halve every channel and show
// it in a full-screen override-redirect window; on its release, take the
// window down. No selection, no cut. Prints "READY" once the trigger is
// grabbed; runs until it is ended. bench/freeze/freeze_latency.py times it
// with bench_freeze_probe as it times Tarvo.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr unsigned kTrigger = 8;  // the first extra button, Tarvo's default

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  if (!XShmQueryExtension(d)) {
    std::fprintf(stderr, "no MIT-SHM on this server\n");
    return 2;
  }
  const int s = DefaultScreen(d);
  const Window root = RootWindow(d, s);
  const unsigned w = unsigned(DisplayWidth(d, s)), h = unsigned(DisplayHeight(d, s));
  Visual* visual = DefaultVisual(d, s);
  const int depth = DefaultDepth(d, s);

  XShmSegmentInfo shm{};
  XImage* img = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &shm, w, h);
  if (img == nullptr || img->bits_per_pixel != 32) {
    std::fprintf(stderr, "no 32-bit shared image\n");
    return 2;
  }
  shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * h, IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    std::perror("shmget");
    return 2;
  }
  shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shmctl(shm.shmid, IPC_RMID, nullptr);  // gone once both sides let go
  shm.readOnly = False;
  if (shm.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(d, &shm)) {
    std::fprintf(stderr, "cannot share the image with the server\n");
    return 2;
  }

  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = None;  // nothing drawn before the frozen frame
  a.event_mask = ExposureMask;
  Window win = XCreateWindow(d, root, 0, 0, w, h, 0, depth, InputOutput, visual,
                             CWOverrideRedirect | CWBackPixmap | CWEventMask, &a);
  GC gc = XCreateGC(d, win, 0, nullptr);
  XGrabButton(d, kTrigger, AnyModifier, root, False, ButtonPressMask | ButtonReleaseMask,
              GrabModeAsync, GrabModeAsync, None, None);
  XSync(d, False);
  std::printf("READY\n");
  std::fflush(stdout);

  bool shown = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ButtonPress && e.xbutton.button == kTrigger && !shown) {
      XShmGetImage(d, root, img, 0, 0, AllPlanes);
      for (unsigned y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img->data + size_t(y) * unsigned(img->bytes_per_line));
        for (unsigned x = 0; x < w; ++x) row[x] = (row[x] >> 1) & 0x7f7f7fu;
      }
      XMapRaised(d, win);
      shown = true;
    } else if (e.type == Expose && e.xexpose.count == 0 && shown) {
      XShmPutImage(d, win, gc, img, 0, 0, 0, 0, w, h, False);
      XFlush(d);
    } else if (e.type == ButtonRelease && e.xbutton.button == kTrigger && shown) {
      XUnmapWindow(d, win);
      XFlush(d);
      shown = false;
    }
  }
}
