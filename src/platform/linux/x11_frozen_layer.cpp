#include "platform/linux/x11_frozen_layer.h"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"

#ifndef Status
#define Status int
#endif
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#undef Status

#include <algorithm>

namespace tarvo::platform::linux_backend {

// Touched only under the capture's lock (every entry goes through
// capture_with or with_display).
namespace {

// The selection's edge: 2 pixels wide just outside it, red and paper dashes
// 8 pixels long.
constexpr int kEdge = 2;
constexpr unsigned long kEdgeRed = 0xd94f3d;
constexpr unsigned long kEdgePaper = 0xfffdf8;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

// The layer can dim the frame and draw the selection itself, but the page's
// pill then moves over an otherwise transparent page, and the web engine keeps
// what a transparent page stops painting: the pill's earlier places stay on
// screen as a trail. Until the pill is drawn here too, the page dims over its
// backdrop, which repaints every pixel, and the layer shows the clear frame.
constexpr bool kDrawsSelection = false;

Box grown(const Box& b, int by) {
  return {b.x - by, b.y - by, b.w + 2 * by, b.h + 2 * by};
}

}  // namespace

struct X11FrozenLayer::Impl {
  Display* d = nullptr;
  ::Window win = 0;
  // The frame as captured, and the same frame dimmed: the window's
  // background is the dimmed one, and the selection is copied in clear.
  Pixmap pixmap = 0;
  Pixmap dim = 0;
  Picture dim_picture = 0;
  GC gc = nullptr;
  GC edge_gc = nullptr;
  uint32_t pix_w = 0, pix_h = 0;
  bool mapped = false;
  bool render = false;
  bool dimmed = false;  // the dimmed pixmap holds this frame
  Rect frame{};         // where the layer is mapped, screen coordinates
  Box drawn{};          // the selection drawn now, in the frame's pixels

  void free_pixmaps() {
    if (dim_picture != 0) XRenderFreePicture(d, dim_picture);
    if (dim != 0) XFreePixmap(d, dim);
    if (pixmap != 0) XFreePixmap(d, pixmap);
    dim_picture = 0;
    dim = 0;
    pixmap = 0;
    pix_w = pix_h = 0;
  }

  void destroy() {
    if (d == nullptr) return;
    free_pixmaps();
    if (gc != nullptr) XFreeGC(d, gc);
    if (edge_gc != nullptr) XFreeGC(d, edge_gc);
    if (win != 0) XDestroyWindow(d, win);
    XSync(d, False);
    gc = nullptr;
    edge_gc = nullptr;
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
                        CopyFromParent,
                        CWOverrideRedirect | CWBackPixmap | CWBackingStore | CWSaveUnder, &a);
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
    XGCValues v{};
    v.foreground = kEdgeRed;
    v.background = kEdgePaper;
    v.line_width = kEdge;
    v.line_style = LineDoubleDash;
    v.cap_style = CapButt;
    v.join_style = JoinMiter;
    edge_gc = XCreateGC(
        d, win, GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle,
        &v);
    char dashes[2] = {8, 8};
    XSetDashes(d, edge_gc, 0, dashes, 2);
    int render_event = 0, render_error = 0;
    render = XRenderQueryExtension(d, &render_event, &render_error) &&
             XRenderFindVisualFormat(d, DefaultVisual(d, screen)) != nullptr;
    if (int e = check.check(); e != 0) {
      destroy();
      return err(fmt::format("cannot make the frozen layer's window (X error {})", e));
    }
    return Status();
  }

  Status ensure_pixmap(uint32_t w, uint32_t h) {
    if (pixmap != 0 && pix_w == w && pix_h == h) return Status();
    free_pixmaps();
    int screen = DefaultScreen(d);
    unsigned depth = unsigned(DefaultDepth(d, screen));
    x11::ErrorCheck check(d);
    pixmap = XCreatePixmap(d, win, w, h, depth);
    if (render) {
      dim = XCreatePixmap(d, win, w, h, depth);
      dim_picture = XRenderCreatePicture(
          d, dim, XRenderFindVisualFormat(d, DefaultVisual(d, screen)), 0, nullptr);
    }
    if (int e = check.check(); e != 0) {
      free_pixmaps();
      return err(fmt::format("cannot make the frozen layer's picture (X error {})", e));
    }
    pix_w = w;
    pix_h = h;
    return Status();
  }

  // The dimmed copy is made inside the server too: half-transparent black
  // over the frame, as the snip surface dims.
  void make_dimmed() {
    if (dimmed || dim_picture == 0) return;
    XCopyArea(d, pixmap, dim, gc, 0, 0, pix_w, pix_h, 0, 0);
    XRenderColor half{0, 0, 0, 0x8000};
    XRenderFillRectangle(d, PictOpOver, dim_picture, &half, 0, 0, pix_w, pix_h);
    XSetWindowBackgroundPixmap(d, win, dim);
    dimmed = true;
  }

  Box clip(const Box& b) const {
    int x0 = std::max(b.x, 0), y0 = std::max(b.y, 0);
    int x1 = std::min(b.x + b.w, int(frame.width)), y1 = std::min(b.y + b.h, int(frame.height));
    return {x0, y0, x1 - x0, y1 - y0};
  }

  // Draws only what changed, each step one request: what the old selection
  // leaves goes back to dimmed, then the new one is copied in clear and
  // edged. No step shows the inside dimmed for a moment.
  void draw_selection(const Box& want) {
    Box sel = clip(want);
    if (sel.empty()) sel = {};
    Box old = drawn.empty() ? Box{} : clip(grown(drawn, kEdge));
    if (!old.empty()) {
      Region leave = XCreateRegion();
      XRectangle o{short(old.x), short(old.y), (unsigned short)old.w, (unsigned short)old.h};
      XUnionRectWithRegion(&o, leave, leave);
      if (!sel.empty()) {
        Region keep = XCreateRegion();
        XRectangle k{short(sel.x), short(sel.y), (unsigned short)sel.w, (unsigned short)sel.h};
        XUnionRectWithRegion(&k, keep, keep);
        XSubtractRegion(leave, keep, leave);
        XDestroyRegion(keep);
      }
      XSetRegion(d, gc, leave);
      XCopyArea(d, dim, win, gc, old.x, old.y, old.w, old.h, old.x, old.y);
      XSetClipMask(d, gc, None);
      XDestroyRegion(leave);
    }
    if (!sel.empty()) {
      XCopyArea(d, pixmap, win, gc, sel.x, sel.y, sel.w, sel.h, sel.x, sel.y);
      // A 2-pixel line is centred on its path: this path puts it just outside.
      XDrawRectangle(d, win, edge_gc, sel.x - 1, sel.y - 1, unsigned(sel.w + 2),
                     unsigned(sel.h + 2));
    }
    drawn = sel;
    XFlush(d);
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
    frame = r;
    dimmed = false;
    drawn = {};
    // The frame as captured reaches the screen first; the dimmed copy takes
    // the server a few more milliseconds and follows at once.
    XFlush(d);
    if (kDrawsSelection && render && dim_picture != 0) {
      make_dimmed();
      XClearWindow(d, win);
    }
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
        if (likely.width > 0 && likely.height > 0)
          return impl_->ensure_pixmap(likely.width, likely.height);
        return Status();
      });
      !s)
    return s;
  if (Status s = capture_.prepare(likely.width, likely.height); !s) return s;
  if (likely.width == 0 || likely.height == 0) return Status();
  // One freeze off the screen: the first touch of the shared segment and of
  // the pictures costs the server tens of milliseconds, which would
  // otherwise fall on the first press.
  Status warmed;
  auto img = capture_.capture_with(likely, [this, likely, &warmed](Display*, XImage* xi, bool shm) {
    Impl& l = *impl_;
    if (l.mapped) return;
    warmed = l.ensure_pixmap(likely.width, likely.height);
    if (!warmed) return;
    if (shm)
      XShmPutImage(l.d, l.pixmap, l.gc, xi, 0, 0, 0, 0, likely.width, likely.height, False);
    else
      XPutImage(l.d, l.pixmap, l.gc, xi, 0, 0, 0, 0, likely.width, likely.height);
    l.make_dimmed();
    l.dimmed = false;
    XSetWindowBackgroundPixmap(l.d, l.win, None);
    XSync(l.d, False);
  });
  if (!img) return err(img.error());
  return warmed;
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
      return err(
          fmt::format("cannot stack the frozen layer below window 0x{:x} (X error {})", w, e));
    return Status();
  });
}

Status X11FrozenLayer::hide() {
  return capture_.with_display([this](Display* d) -> Status {
    if (!impl_->mapped || impl_->d != d) return Status();
    XUnmapWindow(d, impl_->win);
    impl_->mapped = false;
    impl_->drawn = {};
    XSync(d, False);
    return Status();
  });
}

bool X11FrozenLayer::draws_selection() {
  bool can = false;
  (void)capture_.with_display([this, &can](Display* d) {
    can = kDrawsSelection && impl_->d == d && impl_->render;
    return Status();
  });
  return can;
}

Status X11FrozenLayer::select(const Rect& r) {
  return capture_.with_display([this, r](Display* d) -> Status {
    Impl& l = *impl_;
    if (!l.mapped || l.d != d || !l.render || l.dim_picture == 0) return Status();
    if (!l.dimmed) {
      l.make_dimmed();
      XClearWindow(d, l.win);
    }
    int64_t x = int64_t(r.x) - l.frame.x, y = int64_t(r.y) - l.frame.y;
    auto fit = [](int64_t v) { return int(std::clamp<int64_t>(v, -100000, 100000)); };
    l.draw_selection({fit(x), fit(y), fit(r.width), fit(r.height)});
    return Status();
  });
}

}  // namespace tarvo::platform::linux_backend
