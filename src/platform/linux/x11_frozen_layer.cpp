#include "platform/linux/x11_frozen_layer.h"

#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"
#include "platform/linux/x11_sprite.h"
#include "util/log.h"

#ifndef Status
#define Status int
#endif
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#undef Status

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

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
  bool operator==(const Box&) const = default;
};

// The layer dims the frame and draws the selection and the courier's pill
// itself, and the page draws nothing during the drag: the web engine keeps
// what a transparent page stops painting, so a pill moved by the page would
// leave its earlier places on screen as a trail.
constexpr bool kDrawsSelection = true;

Box grown(const Box& b, int by) {
  return {b.x - by, b.y - by, b.w + 2 * by, b.h + 2 * by};
}

Box bounding(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

Box meet(const Box& a, const Box& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Region region_of(const Box& b) {
  Region r = XCreateRegion();
  if (!b.empty()) {
    XRectangle x{short(b.x), short(b.y), (unsigned short)b.w, (unsigned short)b.h};
    XUnionRectWithRegion(&x, r, r);
  }
  return r;
}

// The courier group as the page lays it out, in page pixels: a 30-pixel bird,
// a 6-pixel gap, and a pill of 13-pixel semi-bold text with 5 and 11 pixels
// of padding (its line 1.2 high); the group is placed 18 pixels right of and
// 56 above the corner, kept 8 pixels inside the frame.
constexpr int kFrames = kStripFrames;
constexpr int kFlapMs = 450;  // the five frames, once round
constexpr double kBird = 30, kGap = 6, kFont = 13, kPadX = 11, kPillH = 13 * 1.2 + 10;
constexpr double kRight = 18, kUp = 56, kInset = 8, kShadow = 10;
constexpr const char* kArrow = "\u279C ";

// The pill's look: its text, at one scale, in all five flaps of the bird.
struct Look {
  std::string text;
  double scale = 0;
  int group_w = 0, group_h = 0, margin = 0;  // device pixels
  std::array<Pixmap, kFrames> pixmaps{};
  std::array<Picture, kFrames> pictures{};
};

}  // namespace

struct X11FrozenLayer::Impl {
  Display* d = nullptr;
  ::Window win = 0;
  // The frame as captured, and the same frame dimmed: the window's
  // background is the dimmed one, and the selection is copied in clear.
  Pixmap pixmap = 0;
  // The capture's own shared segment seen as a pixmap, where the server can:
  // the frame shows without a copy of its pixels. clear is the frame as
  // captured now, that one or the copy in pixmap.
  bool shared_pixmaps = false;
  Pixmap shared = 0;
  ShmSeg shared_seg = 0;
  uint32_t shared_w = 0, shared_h = 0;
  Pixmap clear = 0;
  Pixmap dim = 0;
  Picture dim_picture = 0;
  GC gc = nullptr;
  GC edge_gc = nullptr;
  uint32_t pix_w = 0, pix_h = 0;
  bool mapped = false;     // on screen, showing a frame
  bool on_server = false;  // mapped by the server: on screen or put away
  Atom compositor = 0;     // the selection a compositing manager holds
  bool render = false;
  bool dimmed = false;  // the dimmed pixmap holds this frame
  Rect frame{};         // where the layer is mapped, screen coordinates
  Box drawn{};          // the selection drawn now, in the frame's pixels
  // The courier: the strip it flaps from, its look, where it was drawn (with
  // its shadow's margin) and which flap, and the scratch where the pixels
  // around it are put together before they go to the window in one copy.
  cairo_surface_t* strip = nullptr;
  int strip_frame = 0;  // a square frame's side in the strip
  Look look;
  std::optional<CourierPill> courier;
  Box courier_drawn{};
  int flap_drawn = -1;
  std::chrono::steady_clock::time_point shown_at{};
  XRenderPictFormat* argb = nullptr;
  XRenderPictFormat* opaque = nullptr;
  GC gc32 = nullptr;
  Pixmap scratch = 0;
  Picture scratch_picture = 0;
  int scratch_w = 0, scratch_h = 0;

  void free_look() {
    for (int f = 0; f < kFrames; ++f) {
      if (look.pictures[f] != 0) XRenderFreePicture(d, look.pictures[f]);
      if (look.pixmaps[f] != 0) XFreePixmap(d, look.pixmaps[f]);
    }
    look = Look{};
  }

  void free_scratch() {
    if (scratch_picture != 0) XRenderFreePicture(d, scratch_picture);
    if (scratch != 0) XFreePixmap(d, scratch);
    scratch_picture = 0;
    scratch = 0;
    scratch_w = scratch_h = 0;
  }

  void free_pixmaps() {
    if (dim_picture != 0) XRenderFreePicture(d, dim_picture);
    if (dim != 0) XFreePixmap(d, dim);
    if (pixmap != 0) XFreePixmap(d, pixmap);
    if (shared != 0) XFreePixmap(d, shared);
    dim_picture = 0;
    dim = 0;
    pixmap = 0;
    shared = 0;
    shared_seg = 0;
    shared_w = shared_h = 0;
    clear = 0;
    pix_w = pix_h = 0;
  }

  void destroy() {
    if (strip != nullptr) cairo_surface_destroy(strip);
    strip = nullptr;
    if (d == nullptr) return;
    free_pixmaps();
    free_look();
    free_scratch();
    if (gc32 != nullptr) XFreeGC(d, gc32);
    gc32 = nullptr;
    if (gc != nullptr) XFreeGC(d, gc);
    if (edge_gc != nullptr) XFreeGC(d, edge_gc);
    if (win != 0) XDestroyWindow(d, win);
    XSync(d, False);
    gc = nullptr;
    edge_gc = nullptr;
    win = 0;
    mapped = on_server = false;
  }

  bool shape = false;  // the server has the shape extension
  uint32_t bound_w = 0, bound_h = 0;

  // Exactly the window: compositors take a shape as it is, not as clipped
  // to the window, and a larger one hides what lies under it once parked.
  void bound_whole(uint32_t w, uint32_t h) {
    if (!shape || (w == bound_w && h == bound_h)) return;
    XRectangle all{0, 0, (unsigned short)std::min<uint32_t>(w, 0xffff),
                   (unsigned short)std::min<uint32_t>(h, 0xffff)};
    XShapeCombineRectangles(d, win, ShapeBounding, 0, 0, &all, 1, ShapeSet, Unsorted);
    bound_w = w;
    bound_h = h;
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
    if (XShapeQueryExtension(d, &shape_event, &shape_error)) {
      XShapeCombineRectangles(d, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
      // Shaped, though the shape is the whole window: a compositor that
      // hands the screen to a full-screen opaque window (xfwm4 at its
      // defaults) takes it back only at the unmap, and this window is
      // parked mapped. No compositor hands it to a shaped one.
      shape = true;
      bound_w = bound_h = 0;
      bound_whole(16, 16);
    }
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
    int shm_major = 0, shm_minor = 0;
    Bool pixmaps = False;
    shared_pixmaps = XShmQueryVersion(d, &shm_major, &shm_minor, &pixmaps) && pixmaps &&
                     XShmPixmapFormat(d) == ZPixmap;
    compositor = XInternAtom(d, fmt::format("_NET_WM_CM_S{}", screen).c_str(), False);
    if (render) {
      opaque = XRenderFindVisualFormat(d, DefaultVisual(d, screen));
      argb = XRenderFindStandardFormat(d, PictStandardARGB32);
    }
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
    XCopyArea(d, clear, dim, gc, 0, 0, pix_w, pix_h, 0, 0);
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

  // The courier's look for this text and scale, made once: the bird mirrored
  // to face left in each of its flaps beside the pill, with a soft shadow,
  // drawn by cairo and kept in the server as pictures.
  bool ensure_look(const CourierPill& c) {
    double s = c.scale > 0 ? c.scale : 1.0;
    if (look.pictures[0] != 0 && look.text == c.text && look.scale == s) return true;
    free_look();
    if (strip == nullptr || argb == nullptr) return false;
    std::string text = std::string(kArrow) + c.text;
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* pcr = cairo_create(probe);
    PangoLayout* layout = pango_cairo_create_layout(pcr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Semi-Bold");
    pango_font_description_set_absolute_size(font, kFont * s * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Plain text with a colour for the name: nothing in it is read as markup.
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    PangoAttribute* name = pango_attr_foreground_new(0x9f9f, 0xd4d4, 0xffff);
    name->start_index = guint(std::strlen(kArrow));
    name->end_index = guint(text.size());
    pango_attr_list_insert(attrs, name);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    int bird = int(std::lround(kBird * s)), gap = int(std::lround(kGap * s));
    int pill_h = int(std::lround(kPillH * s)), pill_w = tw + int(std::lround(2 * kPadX * s));
    int m = int(std::lround(kShadow * s));
    int gw = bird + gap + pill_w, gh = std::max(bird, pill_h);
    int w = gw + 2 * m, h = gh + 2 * m;
    bool made = true;
    if (gc32 == nullptr) {
      Pixmap probe_pixmap = XCreatePixmap(d, win, 1, 1, 32);
      gc32 = XCreateGC(d, probe_pixmap, 0, nullptr);
      XFreePixmap(d, probe_pixmap);
    }
    for (int f = 0; f < kFrames && made; ++f) {
      cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
      cairo_t* cr = cairo_create(img);
      double bx = m, by = m + (gh - bird) / 2.0;
      cairo_save(cr);
      cairo_translate(cr, bx + bird, by);
      cairo_scale(cr, -double(bird) / strip_frame, double(bird) / strip_frame);
      cairo_set_source_surface(cr, strip, -double(f) * strip_frame, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_rectangle(cr, 0, 0, strip_frame, strip_frame);
      cairo_fill(cr);
      cairo_restore(cr);
      double px = m + bird + gap, py = m + (gh - pill_h) / 2.0;
      draw_dark_pill(cr, px, py, pill_w, pill_h, s);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_move_to(cr, px + kPadX * s, py + (pill_h - th) / 2.0);
      pango_cairo_update_layout(cr, layout);
      pango_cairo_show_layout(cr, layout);
      cairo_destroy(cr);
      cairo_surface_flush(img);
      made = cairo_surface_status(img) == CAIRO_STATUS_SUCCESS;
      if (made) {
        Pixmap pm = XCreatePixmap(d, win, unsigned(w), unsigned(h), 32);
        XImage* xi =
            XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 32, ZPixmap, 0,
                         reinterpret_cast<char*>(cairo_image_surface_get_data(img)), unsigned(w),
                         unsigned(h), 32, cairo_image_surface_get_stride(img));
        if (xi != nullptr) {
          XPutImage(d, pm, gc32, xi, 0, 0, 0, 0, unsigned(w), unsigned(h));
          xi->data = nullptr;  // cairo's
          XDestroyImage(xi);
          look.pixmaps[f] = pm;
          look.pictures[f] = XRenderCreatePicture(d, pm, argb, 0, nullptr);
        } else {
          XFreePixmap(d, pm);
          made = false;
        }
      }
      cairo_surface_destroy(img);
    }
    g_object_unref(layout);
    cairo_destroy(pcr);
    cairo_surface_destroy(probe);
    if (!made) {
      free_look();
      std::fprintf(stderr, "Tarvo: the frozen layer could not draw the courier's pill\n");
      return false;
    }
    look.text = c.text;
    look.scale = s;
    look.group_w = gw;
    look.group_h = gh;
    look.margin = m;
    return true;
  }

  int flap_now() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - shown_at)
                  .count();
    return int((ms % kFlapMs) * kFrames / kFlapMs);
  }

  // Where the courier group goes for a corner, with its shadow's margin, in
  // the frame's pixels: right of and above the corner, kept inside.
  Box courier_box(const CourierPill& c) const {
    double s = look.scale;
    int64_t x = int64_t(c.at.x) - frame.x, y = int64_t(c.at.y) - frame.y;
    int64_t inset = std::lround(kInset * s);
    int64_t left =
        std::max<int64_t>(inset, std::min<int64_t>(x + std::lround(kRight * s),
                                                   int64_t(frame.width) - look.group_w - inset));
    int64_t top = std::max<int64_t>(inset, y - std::lround(kUp * s));
    auto fit = [](int64_t v) { return int(std::clamp<int64_t>(v, -100000, 100000)); };
    return {fit(left - look.margin), fit(top - look.margin), look.group_w + 2 * look.margin,
            look.group_h + 2 * look.margin};
  }

  bool ensure_scratch(int w, int h) {
    if (scratch != 0 && scratch_w >= w && scratch_h >= h) return true;
    free_scratch();
    if (opaque == nullptr) return false;
    int nw = std::max(w, 512), nh = std::max(h, 128);
    scratch = XCreatePixmap(d, win, unsigned(nw), unsigned(nh),
                            unsigned(DefaultDepth(d, DefaultScreen(d))));
    scratch_picture = XRenderCreatePicture(d, scratch, opaque, 0, nullptr);
    scratch_w = nw;
    scratch_h = nh;
    return true;
  }

  // The whole picture of one area as it should be: dimmed, the selection clear
  // and edged, the courier over it. Put together off screen, then copied to
  // the window in one request, so the courier never shows half drawn.
  void paint_area(const Box& area, const Box& sel, const Box& cbox, int flap) {
    if (!ensure_scratch(area.w, area.h)) return;
    XCopyArea(d, dim, scratch, gc, area.x, area.y, unsigned(area.w), unsigned(area.h), 0, 0);
    if (Box in = meet(sel, area); !in.empty())
      XCopyArea(d, clear, scratch, gc, in.x, in.y, unsigned(in.w), unsigned(in.h), in.x - area.x,
                in.y - area.y);
    if (!sel.empty())
      XDrawRectangle(d, scratch, edge_gc, sel.x - 1 - area.x, sel.y - 1 - area.y,
                     unsigned(sel.w + 2), unsigned(sel.h + 2));
    if (flap >= 0 && !cbox.empty())
      XRenderComposite(d, PictOpOver, look.pictures[flap], None, scratch_picture, 0, 0, 0, 0,
                       cbox.x - area.x, cbox.y - area.y, unsigned(cbox.w), unsigned(cbox.h));
    XCopyArea(d, scratch, win, gc, 0, 0, unsigned(area.w), unsigned(area.h), area.x, area.y);
  }

  // Draws only what changed: what the old selection leaves goes back to
  // dimmed, the new one is copied in clear and edged, each step one request,
  // and no step shows the inside dimmed for a moment. The courier's old and
  // new places are left out of those steps and put together whole.
  void redraw(const Box& want, const std::optional<CourierPill>& c) {
    Box sel = clip(want);
    if (sel.empty()) sel = {};
    Box cbox{};
    int flap = -1;
    if (c && ensure_look(*c)) {
      cbox = courier_box(*c);
      flap = flap_now();
    }
    Box area = clip(bounding(courier_drawn, cbox));
    if (!(sel == drawn)) {
      Region spared = region_of(area);
      Box old = drawn.empty() ? Box{} : clip(grown(drawn, kEdge));
      if (!old.empty()) {
        Region leave = region_of(old);
        Region keep = region_of(sel);
        XSubtractRegion(leave, keep, leave);
        XSubtractRegion(leave, spared, leave);
        XSetRegion(d, gc, leave);
        XCopyArea(d, dim, win, gc, old.x, old.y, unsigned(old.w), unsigned(old.h), old.x, old.y);
        XDestroyRegion(keep);
        XDestroyRegion(leave);
      }
      if (!sel.empty()) {
        Region in = region_of(sel);
        XSubtractRegion(in, spared, in);
        XSetRegion(d, gc, in);
        XCopyArea(d, clear, win, gc, sel.x, sel.y, unsigned(sel.w), unsigned(sel.h), sel.x, sel.y);
        XDestroyRegion(in);
        // A 2-pixel line is centred on its path: this path puts it just outside.
        Region edge = region_of(clip(grown(sel, kEdge)));
        XSubtractRegion(edge, spared, edge);
        XSetRegion(d, edge_gc, edge);
        XDrawRectangle(d, win, edge_gc, sel.x - 1, sel.y - 1, unsigned(sel.w + 2),
                       unsigned(sel.h + 2));
        XSetClipMask(d, edge_gc, None);
        XDestroyRegion(edge);
      }
      XSetClipMask(d, gc, None);
      XDestroyRegion(spared);
    }
    if (!area.empty()) paint_area(area, sel, cbox, flap);
    drawn = sel;
    courier = flap >= 0 ? c : std::nullopt;
    courier_drawn = cbox;
    flap_drawn = flap;
    XFlush(d);
  }

  // The next flap of a courier on screen; false when none shows.
  bool flap() {
    if (!mapped || !courier) return false;
    if (flap_now() != flap_drawn) redraw(drawn, courier);
    return true;
  }

  // The captured pixels as a pixmap: the capture's shared segment itself
  // where the server allows it (a 4K frame is 33 MB, and a copy of it took
  // the loaded server tens of milliseconds), else a copy made inside the
  // server from the segment. The segment is written again only by the next
  // capture, which is the next snip's frame.
  Pixmap fill(XImage* img, bool shm, uint32_t w, uint32_t h) {
    if (shm && shared_pixmaps && img->obdata != nullptr) {
      auto* info = reinterpret_cast<XShmSegmentInfo*>(img->obdata);
      if (shared != 0 && (shared_seg != info->shmseg || shared_w != w || shared_h != h)) {
        XFreePixmap(d, shared);
        shared = 0;
      }
      if (shared == 0) {
        x11::ErrorCheck check(d);
        Pixmap p = XShmCreatePixmap(d, win, img->data, info, w, h, unsigned(img->depth));
        if (check.check() == 0) {
          shared = p;
          shared_seg = info->shmseg;
          shared_w = w;
          shared_h = h;
        } else {
          shared_pixmaps = false;  // refused once, refused always
        }
      }
      if (shared != 0) return shared;
    }
    if (shm)
      XShmPutImage(d, pixmap, gc, img, 0, 0, 0, 0, w, h, False);
    else
      XPutImage(d, pixmap, gc, img, 0, 0, 0, 0, w, h);
    return pixmap;
  }

  // Where the window waits between snips: mapped, off every screen. A
  // compositor gives a mapped window a pixmap of its size and frees it at
  // the unmap; at 8K making that 133 MB again took the server 0.7-1.2 s a
  // snip, so the window is only moved away.
  static constexpr int kAway = -30000;

  void put_away() { XMoveWindow(d, win, kAway - int(pix_w), kAway - int(pix_h)); }

  // The window shows the frame, dimmed, as its background the moment it
  // comes on screen: no drawing by this program.
  void show(XImage* img, bool shm, const Rect& r) {
    if (!ensure_pixmap(r.width, r.height)) return;
    clear = fill(img, shm, r.width, r.height);
    frame = r;
    dimmed = false;
    drawn = {};
    courier.reset();
    courier_drawn = {};
    flap_drawn = -1;
    if (kDrawsSelection && render && dim_picture != 0)
      make_dimmed();
    else
      XSetWindowBackgroundPixmap(d, win, clear);
    XWindowChanges c{};
    c.x = r.x;
    c.y = r.y;
    c.width = int(r.width);
    c.height = int(r.height);
    c.stack_mode = Above;
    XConfigureWindow(d, win, CWX | CWY | CWWidth | CWHeight | CWStackMode, &c);
    bool composited = compositor != 0 && XGetSelectionOwner(d, compositor) != None;
    bound_whole(r.width, r.height);
    if (!on_server) XMapWindow(d, win);
    // What comes into view the server paints from the background, except
    // under a compositor, where it keeps whatever the window's pixmap held;
    // a frame shown over one on screen is repainted whole too.
    if (composited || mapped) XClearWindow(d, win);
    on_server = true;
    mapped = true;
    shown_at = std::chrono::steady_clock::now();
    // On the server before anything else is stacked over it from another
    // connection.
    XSync(d, False);
  }
};

X11FrozenLayer::X11FrozenLayer(X11ScreenCapture& capture)
    : capture_(capture), impl_(std::make_unique<Impl>()) {}

X11FrozenLayer::~X11FrozenLayer() {
  if (warmer_.joinable()) warmer_.join();
  {
    std::lock_guard<std::mutex> g(flap_m_);
    flap_stop_ = true;
  }
  flap_cv_.notify_all();
  if (flapper_.joinable()) flapper_.join();
  (void)capture_.with_display([this](Display*) {
    impl_->destroy();
    return Status();
  });
}

Status X11FrozenLayer::set_courier_strip(const Image& img) {
  auto made = strip_from_rgba(img);
  if (!made) return err(made.error());
  cairo_surface_t* s = *made;
  return capture_.with_display([this, s, side = int(img.height)](Display*) {
    Impl& l = *impl_;
    if (l.strip != nullptr) cairo_surface_destroy(l.strip);
    l.strip = s;
    l.strip_frame = side;
    if (l.d != nullptr) l.free_look();
    return Status();
  });
}

Status X11FrozenLayer::prepare(const Rect& likely) {
  if (warmer_.joinable()) warmer_.join();
  warmer_ = std::thread([this, likely] { warm(likely); });
  return Status();
}

void X11FrozenLayer::warm(const Rect& likely) {
  auto failed = [](const std::string& why) {
    err_line("Tarvo: the frozen layer is not ready ahead of the first snip: {}", why);
  };
  if (Status s = capture_.with_display([this, likely](Display* d) -> Status {
        if (Status s = impl_->ensure_window(d); !s) return s;
        if (likely.width > 0 && likely.height > 0)
          return impl_->ensure_pixmap(likely.width, likely.height);
        return Status();
      });
      !s)
    return failed(s.error());
  if (Status s = capture_.prepare(likely.width, likely.height); !s) return failed(s.error());
  if (likely.width == 0 || likely.height == 0) return;
  // One freeze off the screen: the first touch of the shared segment and of
  // the pictures costs the server tens of milliseconds, which would
  // otherwise fall on the first press.
  Status warmed;
  auto img = capture_.capture_with(likely, [this, likely, &warmed](Display*, XImage* xi, bool shm) {
    Impl& l = *impl_;
    if (l.mapped) return;
    warmed = l.ensure_pixmap(likely.width, likely.height);
    if (!warmed) return;
    l.clear = l.fill(xi, shm, likely.width, likely.height);
    l.make_dimmed();
    l.dimmed = false;
    XSetWindowBackgroundPixmap(l.d, l.win, None);
    // The pill's font and pictures are made once here, not at the first drag.
    if (l.strip != nullptr) (void)l.ensure_look(CourierPill{{0, 0}, "your last app", 1.0});
    // Sized now; mapped first by the first snip, so that nothing of ours
    // appears among the desktop's windows before the user snips.
    XResizeWindow(l.d, l.win, likely.width, likely.height);
    l.bound_whole(likely.width, likely.height);
    XSync(l.d, False);
  });
  if (!img) return failed(img.error());
  if (!warmed) return failed(warmed.error());
  // Its pixels are not kept for the first snip: a screen's worth held from
  // start-up on was 66 MB at 4K, and fresh memory in huge pages is quick.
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
    impl_->put_away();
    impl_->mapped = false;
    impl_->drawn = {};
    impl_->courier.reset();
    impl_->courier_drawn = {};
    XSync(d, False);
    return Status();
  });
}

bool X11FrozenLayer::draws_selection() {
  bool can = false;
  (void)capture_.with_display([this, &can](Display* d) {
    can = kDrawsSelection && impl_->d == d && impl_->render && impl_->argb != nullptr &&
          impl_->strip != nullptr;
    return Status();
  });
  return can;
}

Status X11FrozenLayer::select(const Rect& r, const std::optional<CourierPill>& courier) {
  bool flapping = false;
  Status s = capture_.with_display([this, r, &courier, &flapping](Display* d) -> Status {
    Impl& l = *impl_;
    if (!l.mapped || l.d != d || !l.render || l.dim_picture == 0) return Status();
    if (!l.dimmed) {
      l.make_dimmed();
      XClearWindow(d, l.win);
    }
    int64_t x = int64_t(r.x) - l.frame.x, y = int64_t(r.y) - l.frame.y;
    auto fit = [](int64_t v) { return int(std::clamp<int64_t>(v, -100000, 100000)); };
    l.redraw({fit(x), fit(y), fit(r.width), fit(r.height)}, courier);
    flapping = l.courier.has_value();
    return Status();
  });
  if (flapping) flap_while_shown(true);
  return s;
}

void X11FrozenLayer::flap_while_shown(bool shown) {
  std::lock_guard<std::mutex> g(flap_m_);
  flap_asks_ += 1;
  if (shown == flapping_) return;
  flapping_ = shown;
  if (shown && !flapper_.joinable()) {
    try {
      flapper_ = std::thread([this] { flap_loop(); });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "Tarvo: the courier's bird will not flap (no thread: %s)\n", e.what());
    }
  }
  flap_cv_.notify_all();
}

void X11FrozenLayer::flap_loop() {
  std::unique_lock<std::mutex> lk(flap_m_);
  while (!flap_stop_) {
    if (!flapping_) {
      flap_cv_.wait(lk);
      continue;
    }
    // A few looks a frame, so each flap shows close to its time.
    flap_cv_.wait_for(lk, std::chrono::milliseconds(30));
    if (flap_stop_ || !flapping_) continue;
    uint64_t asked = flap_asks_;
    lk.unlock();
    bool shown = true;
    (void)capture_.with_display([this, &shown](Display* d) {
      shown = impl_->d == d && impl_->flap();
      return Status();
    });
    lk.lock();
    // Gone with the layer or its drag: sleep until the next courier, unless
    // one was drawn meanwhile.
    if (!shown && flap_asks_ == asked) flapping_ = false;
  }
}

}  // namespace tarvo::platform::linux_backend
