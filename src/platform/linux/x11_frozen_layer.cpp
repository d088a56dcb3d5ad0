#include "platform/linux/x11_frozen_layer.h"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"

#ifndef Status
#define Status int
#endif
#include <X11/extensions/shape.h>
#undef Status

namespace tarvo::platform::linux_backend {

// Touched only under the capture's lock (every entry goes through
// capture_with or with_display).
struct X11FrozenLayer::Impl {
  Display* d = nullptr;
  ::Window win = 0;
  Pixmap pixmap = 0;
  GC gc = nullptr;
  uint32_t pix_w = 0, pix_h = 0;
  bool mapped = false;

  void destroy() {
    if (d == nullptr) return;
    if (gc != nullptr) XFreeGC(d, gc);
    if (pixmap != 0) XFreePixmap(d, pixmap);
    if (win != 0) XDestroyWindow(d, win);
    XSync(d, False);
    gc = nullptr;
    pixmap = 0;
    win = 0;
  }

  Status ensure_window(Display* display) {
    if (win != 0 && d == display) return Status();
    d = display;
    int screen = DefaultScreen(d);
    ::Window root = RootWindow(d, screen);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = None;
    a.backing_store = NotUseful;
    a.save_under = False;
    x11::ErrorCheck check(d);
    win = XCreateWindow(d, root, -30000, -30000, 16, 16, 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWBackingStore | CWSaveUnder,
                        &a);
    XStoreName(d, win, "Tarvo Frozen Frame");
    unsigned long pid = static_cast<unsigned long>(getpid());
    Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    XChangeProperty(d, win, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    // It never takes the pointer: clicks go to what lies above or below it.
    int shape_event = 0, shape_error = 0;
    if (XShapeQueryExtension(d, &shape_event, &shape_error))
      XShapeCombineRectangles(d, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    gc = XCreateGC(d, win, 0, nullptr);
    if (int e = check.check(); e != 0) {
      destroy();
      return err(fmt::format("cannot make the frozen layer's window (X error {})", e));
    }
    return Status();
  }

  Status ensure_pixmap(uint32_t w, uint32_t h) {
    if (pixmap != 0 && pix_w == w && pix_h == h) return Status();
    if (pixmap != 0) XFreePixmap(d, pixmap);
    int screen = DefaultScreen(d);
    x11::ErrorCheck check(d);
    pixmap = XCreatePixmap(d, win, w, h, unsigned(DefaultDepth(d, screen)));
    if (int e = check.check(); e != 0) {
      pixmap = 0;
      pix_w = pix_h = 0;
      return err(fmt::format("cannot make the frozen layer's picture (X error {})", e));
    }
    pix_w = w;
    pix_h = h;
    return Status();
  }

  // The captured pixels go into the pixmap inside the server (the shared
  // segment is the server's to read), and the window shows them as its
  // background the moment it is mapped: no drawing by this program.
  void show(XImage* img, bool shm, const Rect& r) {
    if (!ensure_pixmap(r.width, r.height)) return;
    if (shm)
      XShmPutImage(d, pixmap, gc, img, 0, 0, 0, 0, r.width, r.height, False);
    else
      XPutImage(d, pixmap, gc, img, 0, 0, 0, 0, r.width, r.height);
    XSetWindowBackgroundPixmap(d, win, pixmap);
    XMoveResizeWindow(d, win, r.x, r.y, r.width, r.height);
    XMapRaised(d, win);
    if (mapped) XClearWindow(d, win);
    mapped = true;
    // On the server before anything else is stacked over it from another
    // connection.
    XSync(d, False);
  }
};

X11FrozenLayer::X11FrozenLayer(X11ScreenCapture& capture)
    : capture_(capture), impl_(std::make_unique<Impl>()) {}

X11FrozenLayer::~X11FrozenLayer() {
  (void)capture_.with_display([this](Display*) {
    impl_->destroy();
    return Status();
  });
}

Status X11FrozenLayer::prepare(const Rect& likely) {
  if (Status s = capture_.with_display([this, likely](Display* d) -> Status {
        if (Status s = impl_->ensure_window(d); !s) return s;
        if (likely.width > 0 && likely.height > 0) return impl_->ensure_pixmap(likely.width, likely.height);
        return Status();
      });
      !s)
    return s;
  return capture_.prepare(likely.width, likely.height);
}

Result<Image> X11FrozenLayer::capture_and_freeze(const Rect& r) {
  Status made;
  auto img = capture_.capture_with(r, [this, r, &made](Display* d, XImage* xi, bool shm) {
    made = impl_->ensure_window(d);
    if (made) impl_->show(xi, shm, r);
  });
  if (img && !made) return err(made.error());
  return img;
}

Status X11FrozenLayer::stack_below(WindowId w) {
  return capture_.with_display([this, w](Display* d) -> Status {
    if (!impl_->mapped || impl_->d != d) return Status();
    XWindowChanges c{};
    c.sibling = ::Window(w);
    c.stack_mode = Below;
    x11::ErrorCheck check(d);
    XConfigureWindow(d, impl_->win, CWSibling | CWStackMode, &c);
    if (int e = check.check(); e != 0)
      return err(fmt::format("cannot stack the frozen layer below window 0x{:x} (X error {})", w, e));
    return Status();
  });
}

Status X11FrozenLayer::hide() {
  return capture_.with_display([this](Display* d) -> Status {
    if (!impl_->mapped || impl_->d != d) return Status();
    XUnmapWindow(d, impl_->win);
    impl_->mapped = false;
    XSync(d, False);
    return Status();
  });
}

}  // namespace tarvo::platform::linux_backend
