/*
 * Shows ARGB pictures in a click-through window outside the window manager's control, and has the
 * cairo and Pango helpers that draw such pictures. show opens the connection and makes the window
 * when first needed, uploads the picture to a pixmap that serves as the window's background, then
 * places and maps it; move, raise and hide act only while it is mapped. Without a compositor the
 * window is cut to the picture's mostly opaque part and gets unpremultiplied colours. The window's
 * state is kept under m_, but the function returned by hide_watched runs without that lock.
 */
#include "platform/linux/x11_sprite.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/linux/x11_compositor_watch.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"

#ifndef Status
// shape.h declares functions with Xlib's Status, which is an int. The macro exists only around
// that include, so that Status below means the project's type.
#define Status int
#endif
#include <X11/extensions/shape.h>
#undef Status

namespace tarvo::platform::linux_backend {

// Returns null for an empty image, too few bytes or a surface cairo cannot make. The caller
// destroys the result.
cairo_surface_t* cairo_from_rgba(const Image& img) {
  if (img.empty() || img.rgba.size() < size_t(img.width) * img.height * 4) return nullptr;
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(img.width), int(img.height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // Premultiplied, in the machine's own order of a 32-bit ARGB word.
  for (uint32_t y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    const uint8_t* src = &img.rgba[size_t(y) * img.width * 4];
    for (uint32_t x = 0; x < img.width; ++x, src += 4) {
      uint32_t a = src[3];
      // Rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// The width is a minimum: with five frames, a height of 40 needs at least 200. The 64-bit product
// cannot wrap, and the surface passes to the caller.
Result<cairo_surface_t*> strip_from_rgba(const Image& img) {
  if (img.height == 0 || img.width < uint64_t(img.height) * kStripFrames)
    return err(
        fmt::format("a flight strip of {}x{} is not five square frames", img.width, img.height));
  cairo_surface_t* s = cairo_from_rgba(img);
  if (s == nullptr) return err("no memory for the flight strip");
  return s;
}

// Leaves a path for the caller to fill. The two half circles have radius h / 2, and cairo joins
// their ends with the straight edges. w should be at least h, or the centres change sides; w equal
// to h gives a circle.
void cairo_capsule(cairo_t* cr, double x, double y, double w, double h) {
  double r = h / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
  cairo_arc(cr, x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The caller releases the layout with g_object_unref. The absolute size makes px independent of
// the font resolution; Pango counts in 1024ths, so 12 px become 12288.
PangoLayout* text_layout(cairo_t* cr, const char* font_name, double px, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(font_name);
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // Pango takes only valid UTF-8.
  gchar* valid = g_utf8_make_valid(text.c_str(), gssize(text.size()));
  pango_layout_set_text(layout, valid, -1);
  g_free(valid);
  return layout;
}

// The shadow is four black capsules, largest first, each at 0.0875 alpha. Where all overlap they
// add up to about 0.31, fading outwards in steps. It sits 2 * s lower than the pill: with s = 1 it
// reaches 4 pixels past the sides, 2 above and 6 below, so the surface needs that much margin.
void draw_dark_pill(cairo_t* cr, double x, double y, double w, double h, double s) {
  for (int k = 4; k >= 1; --k) {
    double e = k * s;
    cairo_capsule(cr, x - e, y + 2 * s - e, w + 2 * e, h + 2 * e);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35 / 4);
    cairo_fill(cr);
  }
  cairo_capsule(cr, x, y, w, h);
  cairo_set_source_rgb(cr, 0x1b / 255.0, 0x1d / 255.0, 0x2a / 255.0);
  cairo_fill(cr);
}

namespace {

// The picture's mostly opaque part, row by row: where nothing composites,
// the window shows there only.
Region alpha_region(cairo_surface_t* pic) {
  Region r = XCreateRegion();
  const unsigned char* data = cairo_image_surface_get_data(pic);
  int w = cairo_image_surface_get_width(pic), h = cairo_image_surface_get_height(pic);
  int stride = cairo_image_surface_get_stride(pic);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    // Each run of pixels with alpha 128 or more becomes a rectangle one row high: alphas 0, 200,
    // 200, 50 give x 1, width 2. The caller destroys the region.
    for (int x = 0; x < w;) {
      if ((row[x] >> 24) < 128) {
        ++x;
        continue;
      }
      int x0 = x;
      while (x < w && (row[x] >> 24) >= 128) ++x;
      XRectangle run{short(x0), short(y), (unsigned short)(x - x0), 1};
      XUnionRectWithRegion(&run, r, r);
    }
  }
  return r;
}

// Shown unblended, a premultiplied edge is darker than the picture: its
// colours as they are, for a screen nothing composites.
cairo_surface_t* unpremultiplied(cairo_surface_t* pic) {
  int w = cairo_image_surface_get_width(pic), h = cairo_image_surface_get_height(pic);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return nullptr;
  }
  cairo_surface_flush(out);
  const unsigned char* src = cairo_image_surface_get_data(pic);
  unsigned char* dst = cairo_image_surface_get_data(out);
  int ss = cairo_image_surface_get_stride(pic), ds = cairo_image_surface_get_stride(out);
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(src + size_t(y) * ss);
    auto* o = reinterpret_cast<uint32_t*>(dst + size_t(y) * ds);
    for (int x = 0; x < w; ++x) {
      uint32_t v = in[x], a = v >> 24;
      // Nothing to divide by at alpha 0, and nothing to change at 255.
      if (a == 0 || a == 255) {
        o[x] = v;
        continue;
      }
      // Undoes the premultiplication up to rounding: 100 at alpha 128 gives (25500 + 64) / 128 =
      // 199, where 200 may have gone in. The limit of 255 stops a channel larger than its alpha
      // from spilling into its neighbour.
      auto up = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
      o[x] = (a << 24) | (up((v >> 16) & 255) << 16) | (up((v >> 8) & 255) << 8) | up(v & 255);
    }
  }
  cairo_surface_mark_dirty(out);
  return out;
}

}  // namespace

struct X11Sprite::Impl {
  std::string title;
  bool asked = false;  // the connection and the visual were looked for
  Display* d = nullptr;
  Visual* visual = nullptr;
  Colormap colormap = 0;
  ::Window win = 0;
  GC gc = nullptr;
  Pixmap picture = 0;  // the window's background: exposures redraw it by themselves
  // Zero until the first picture, so that show then always sends a size for the 1x1 window.
  int w = 0, h = 0;
  int x = -30000, y = -30000;
  bool mapped = false;
  Region mask = nullptr;  // the picture's opaque part
  int cut = 0;            // the bounding shape: 0 none, 1 the mask, 2 an older picture's mask

  // The window is cut to its picture's opaque part while nothing
  // composites, and whole while something does (it may change any time).
  void fit_shape() {
    // want is 0 or 1, so a cut of 2 never equals it and the shape is sent again: the new mask
    // without a compositor, the whole window with one.
    int want = mask != nullptr && !compositor_present(d) ? 1 : 0;
    if (want == cut) return;
    if (want == 1)
      XShapeCombineRegion(d, win, ShapeBounding, 0, 0, mask, ShapeSet);
    else
      XShapeCombineMask(d, win, ShapeBounding, 0, 0, None, ShapeSet);
    cut = want;
  }

  bool open() {
    // The search is made once and its outcome kept, even a failure. A display without a 32-bit
    // visual stays connected until the destructor, but counts as unavailable.
    if (asked) return d != nullptr && visual != nullptr;
    asked = true;
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    x11::own_display(d);
    XVisualInfo vi{};
    if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) return false;
    visual = vi.visual;
    return true;
  }

  Status ensure_window() {
    if (win != 0) return Status();
    ::Window root = DefaultRootWindow(d);
    x11::ErrorCheck check(d);
    // The 32-bit visual usually differs from the root's, so the window needs its own colormap and
    // an explicit border pixel; inheriting the root's would make XCreateWindow fail with BadMatch.
    colormap = XCreateColormap(d, root, visual, AllocNone);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.colormap = colormap;
    a.border_pixel = 0;
    a.background_pixel = 0;  // see-through until the first picture
    a.save_under = False;
    win = XCreateWindow(d, root, x, y, 1, 1, 0, 32, InputOutput, visual,
                        CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel | CWSaveUnder,
                        &a);
    XStoreName(d, win, title.c_str());
    // Xlib reads format 32 property data as longs, even where a long has 64 bits.
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    // A tooltip's type: compositors leave such windows without a shadow.
    Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    // It never takes the pointer: clicks go to what lies below.
    int shape_event = 0, shape_error = 0;
    if (XShapeQueryExtension(d, &shape_event, &shape_error))
      XShapeCombineRectangles(d, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    gc = XCreateGC(d, win, 0, nullptr);
    // One check covers all the requests above. destroy resets the handles, so the next show starts
    // again from nothing.
    if (int e = check.check(); e != 0) {
      destroy();
      return err(fmt::format("cannot make the {} window (X error {})", title, e));
    }
    return Status();
  }

  void destroy() {
    if (d == nullptr) return;
    if (mask != nullptr) XDestroyRegion(mask);
    mask = nullptr;
    cut = 0;
    if (picture != 0) XFreePixmap(d, picture);
    if (gc != nullptr) XFreeGC(d, gc);
    if (win != 0) XDestroyWindow(d, win);
    if (colormap != 0) XFreeColormap(d, colormap);
    XSync(d, False);
    picture = 0;
    gc = nullptr;
    win = 0;
    colormap = 0;
    w = h = 0;
    mapped = false;
  }
};

X11Sprite::X11Sprite(std::string title) : impl_(std::make_unique<Impl>()) {
  impl_->title = std::move(title);
}

X11Sprite::~X11Sprite() {
  std::lock_guard<std::mutex> g(m_);
  Impl& s = *impl_;
  if (s.d == nullptr) return;
  s.destroy();
  x11::forget_display(s.d);
  XCloseDisplay(s.d);
  s.d = nullptr;
}

bool X11Sprite::available() {
  std::lock_guard<std::mutex> g(m_);
  return impl_->open();
}

Status X11Sprite::show(cairo_surface_t* picture, int x, int y) {
  std::lock_guard<std::mutex> g(m_);
  Impl& s = *impl_;
  if (picture == nullptr || cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32)
    return err(fmt::format("the {} takes an ARGB32 picture", s.title));
  int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096)
    return err(fmt::format("a {}x{} picture does not fit the {}", w, h, s.title));
  if (!s.open()) return err(fmt::format("the {} needs a display with an alpha channel", s.title));
  if (Status st = s.ensure_window(); !st) return st;
  x11::ErrorCheck check(s.d);
  // A pixmap of the same size is drawn over. The old one may be freed while it is still the
  // window's background, since the server keeps it for as long as it is in use.
  if (s.picture == 0 || s.w != w || s.h != h) {
    if (s.picture != 0) XFreePixmap(s.d, s.picture);
    s.picture = XCreatePixmap(s.d, s.win, unsigned(w), unsigned(h), 32);
  }
  cairo_surface_flush(picture);
  // The mask is made even under a compositor: should that quit later, fit_shape can cut the window
  // on the next move or raise without the picture.
  if (s.mask != nullptr) XDestroyRegion(s.mask);
  s.mask = alpha_region(picture);
  // A shape of the old picture is made again for the new one.
  if (s.cut == 1) s.cut = 2;
  cairo_surface_t* shown = compositor_present(s.d) ? nullptr : unpremultiplied(picture);
  cairo_surface_t* up = shown != nullptr ? shown : picture;
  // xi only borrows the surface's pixels. XPutImage copies them out, so the temporary surface can
  // go right after it, but data has to be cleared or XDestroyImage would free cairo's memory.
  XImage* xi = XCreateImage(s.d, s.visual, 32, ZPixmap, 0,
                            reinterpret_cast<char*>(cairo_image_surface_get_data(up)), unsigned(w),
                            unsigned(h), 32, cairo_image_surface_get_stride(up));
  if (xi == nullptr) {
    if (shown != nullptr) cairo_surface_destroy(shown);
    return err(fmt::format("no memory for the {}'s picture", s.title));
  }
  XPutImage(s.d, s.picture, s.gc, xi, 0, 0, 0, 0, unsigned(w), unsigned(h));
  xi->data = nullptr;  // cairo's
  XDestroyImage(xi);
  if (shown != nullptr) cairo_surface_destroy(shown);
  s.fit_shape();
  // Set again even for the same pixmap, because the server may have copied its contents when it
  // was last set. This alone repaints nothing; mapping or XClearWindow does.
  XSetWindowBackgroundPixmap(s.d, s.win, s.picture);
  if (s.w != w || s.h != h || s.x != x || s.y != y)
    XMoveResizeWindow(s.d, s.win, x, y, unsigned(w), unsigned(h));
  s.w = w;
  s.h = h;
  s.x = x;
  s.y = y;
  if (!s.mapped) {
    XMapRaised(s.d, s.win);
    s.mapped = true;
  } else {
    XClearWindow(s.d, s.win);
  }
  // Synced: the picture is on the server when this answers, in order with
  // what the caller asks of other connections next.
  if (int e = check.check(); e != 0)
    return err(fmt::format("the {} could not be drawn (X error {})", s.title, e));
  return Status();
}

// One request on the sprite's window while it shows, synced and checked.
template <class F>
Status X11Sprite::on_window(const char* what, F request) {
  std::lock_guard<std::mutex> g(m_);
  Impl& s = *impl_;
  // A hidden sprite reports success and remembers nothing, so a move made then is lost; the next
  // show brings its own position.
  if (!s.mapped) return Status();
  x11::ErrorCheck check(s.d);
  request(s);
  if (int e = check.check(); e != 0)
    return err(fmt::format("the {} could not be {} (X error {})", s.title, what, e));
  return Status();
}

Status X11Sprite::move(int x, int y) {
  return on_window("moved", [x, y](Impl& s) {
    // Comes before the position test, so that even a move to the same place notices a compositor
    // that has started or quit.
    s.fit_shape();
    if (s.x == x && s.y == y) return;
    XMoveWindow(s.d, s.win, x, y);
    s.x = x;
    s.y = y;
  });
}

Status X11Sprite::raise() {
  return on_window("raised", [](Impl& s) {
    s.fit_shape();
    XRaiseWindow(s.d, s.win);
  });
}

Status X11Sprite::hide() {
  return on_window("hidden", [](Impl& s) {
    XUnmapWindow(s.d, s.win);
    s.mapped = false;
  });
}

namespace {

// The root's pixels over a rectangle (on a compositing desktop: what the
// screen shows there); empty when it cannot be read.
std::string screen_patch(Display* d, int x, int y, int w, int h) {
  x11::ErrorCheck check(d);
  XImage* img =
      XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  std::string out;
  if (img != nullptr) {
    // Raw server bytes, row padding included: good for comparing two reads of the same rectangle,
    // not as colours.
    out.assign(img->data, size_t(img->bytes_per_line) * size_t(h));
    XDestroyImage(img);
  }
  if (check.check() != 0) out.clear();
  return out;
}

}  // namespace

std::function<bool()> X11Sprite::hide_watched() {
  std::lock_guard<std::mutex> g(m_);
  Impl& s = *impl_;
  if (!s.mapped) return [] { return true; };
  Display* d = s.d;
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  // Clipped to the screen, as XGetImage fails on anything outside it: x -10 with width 30 leaves
  // columns 0 to 19. With nothing left, before stays empty and the sprite counts as gone at once.
  const int x0 = std::max(0, s.x), y0 = std::max(0, s.y);
  const int x1 = std::min(sw, s.x + s.w), y1 = std::min(sh, s.y + s.h);
  std::string before;
  if (x1 > x0 && y1 > y0) before = screen_patch(d, x0, y0, x1 - x0, y1 - y0);
  {
    x11::ErrorCheck check(d);
    XUnmapWindow(d, s.win);
    XSync(d, False);
    (void)check.check();
  }
  s.mapped = false;
  if (before.empty()) return [] { return true; };
  // Any change in the rectangle counts as gone, whatever caused it, and so does a failed read, so
  // that a caller does not poll forever. The function holds the bare display pointer and must not
  // be called after the sprite is destroyed.
  return [d, x0, y0, w = x1 - x0, h = y1 - y0, before = std::move(before)] {
    std::string now = screen_patch(d, x0, y0, w, h);
    return now.empty() || now != before;
  };
}

// Tells whether the window was asked to be mapped, not whether the compositor has drawn it yet.
bool X11Sprite::shown() {
  std::lock_guard<std::mutex> g(m_);
  return impl_->mapped;
}

}  // namespace tarvo::platform::linux_backend
