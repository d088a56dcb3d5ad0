#include "platform/linux/x11_cursors.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
// XInput2's prototypes use Xlib's Status, which our headers remove.
#define Status int
#include <X11/extensions/XInput2.h>
#undef Status
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_window_queries.h"
#include "util/log.h"

namespace tarvo::platform::x11 {

const std::array<CursorFamily, 3>& cursor_families() {
  // GTK asks by its CSS name and then the legacy one ("default", then
  // "left_ptr"); Qt tries "left_ptr", "default", "top_left_arrow",
  // "left_arrow" for its arrow, "ibeam", "text", "xterm" for its I-beam and
  // "pointing_hand", "pointer", "hand1" and a hashed name for its hand; the
  // core cursor font's shapes are named after their glyphs ("arrow",
  // "top_left_arrow", "hand1", "hand2", "xterm") when the theme covers them.
  static const std::array<CursorFamily, 3> families = {{
      {{"left_ptr", "default", "arrow", "top_left_arrow", "left_arrow"}, XC_left_ptr},
      {{"hand2", "pointer", "hand1", "hand", "pointing_hand", "9d800788f1b08800ae810202380a0822",
        "e29285e634086352946a0e7090d73106"},
       XC_hand2},
      {{"xterm", "text", "ibeam"}, XC_xterm},
  }};
  return families;
}

namespace {

// Premultiplied ARGB, as Xcursor takes it and XFixes reports it.
std::vector<uint32_t> premultiplied(const CursorImage& c) {
  std::vector<uint32_t> out(size_t(c.image.width) * c.image.height);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = c.image.rgba.data() + i * 4;
    uint32_t a = p[3];
    auto pm = [a](uint8_t v) { return uint32_t(v) * a / 255; };
    out[i] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
  }
  return out;
}

Cursor load_image(Display* d, const CursorImage& c, const std::vector<uint32_t>& argb) {
  if (c.image.empty()) return None;
  XcursorImage* img = XcursorImageCreate(int(c.image.width), int(c.image.height));
  if (img == nullptr) return None;
  img->xhot = uint32_t(std::max(0, c.hotspot.x));
  img->yhot = uint32_t(std::max(0, c.hotspot.y));
  std::copy(argb.begin(), argb.end(), img->pixels);
  Cursor cur = XcursorImageLoadCursor(d, img);
  XcursorImageDestroy(img);
  return cur;
}

// The theme's cursor of this name, the core font's shape when it has none.
Cursor theme_cursor(Display* d, const char* name, unsigned core_shape) {
  Cursor cur = XcursorLibraryLoadCursor(d, name);
  if (cur == None) cur = XCreateFontCursor(d, core_shape);
  return cur;
}

// Windows without a cursor of their own show the root window's. A window
// manager may have set it for each pointer device (openbox does), which
// outranks the window's own cursor and which no change by name reaches:
// the arrow is set there both ways.
void set_root_arrow(Display* d, Cursor arrow) {
  if (arrow == None) return;
  ::Window root = DefaultRootWindow(d);
  XDefineCursor(d, root, arrow);
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return;
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) return;
  int n = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &n);
  for (int i = 0; i < n; ++i)
    if (devices[i].use == XIMasterPointer) XIDefineCursor(d, devices[i].deviceid, root, arrow);
  if (devices != nullptr) XIFreeDeviceInfo(devices);
}

gboolean readable(gint, GIOCondition, gpointer self) {
  static_cast<X11Cursors*>(self)->drain();
  return G_SOURCE_CONTINUE;
}

}  // namespace

X11Cursors::~X11Cursors() {
  if (fd_watch_ != 0) g_source_remove(fd_watch_);
}

Display* X11Cursors::display() {
  if (d_ == nullptr && !tried_) {
    tried_ = true;
    d_ = open_own_display();
    int error_base = 0;
    if (d_ != nullptr && XFixesQueryExtension(d_, &event_base_, &error_base)) {
      for (size_t f = 0; f < cursor_families().size(); ++f)
        for (const char* name : cursor_families()[f].names)
          names_[XInternAtom(d_, name, False)] = {f, name};
      fd_watch_ = g_unix_fd_add(ConnectionNumber(d_), G_IO_IN, readable, this);
    } else {
      event_base_ = -1;
    }
  }
  return d_;
}

void X11Cursors::schedule_drain() {
  // A reply read meanwhile may have queued events without the socket
  // becoming readable again.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<X11Cursors*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this);
}

void X11Cursors::keep(Display* d, const std::string& name, Cursor c) {
  // The one it replaced has been replaced everywhere by now; ours was its
  // last reference.
  XSync(d, False);
  auto it = held_.find(name);
  if (it != held_.end() && it->second != c) XFreeCursor(d, it->second);
  held_[name] = c;
}

void X11Cursors::put_in_place(Display* d, size_t f, const char* only_name) {
  const Wanted& w = *wanted_[f];
  for (const char* name : cursor_families()[f].names) {
    if (only_name != nullptr && std::string(name) != only_name) continue;
    // A cursor of our own for each name: the restore finds each by its name
    // and puts that name's theme cursor back.
    Cursor cur = load_image(d, w.source, w.argb);
    if (cur == None) return;  // skipped: the theme's cursor stays
    XFixesSetCursorName(d, cur, name);
    XFixesChangeCursorByName(d, cur, name);
    if (f == 0 && name == cursor_families()[0].names[0]) set_root_arrow(d, cur);
    keep(d, name, cur);
  }
}

void X11Cursors::watch(Display* d, bool on) {
  if (watching_ == on) return;
  watching_ = on;
  XFixesSelectCursorInput(d, DefaultRootWindow(d), on ? XFixesDisplayCursorNotifyMask : 0);
  ours_.clear();
  foreign_.clear();
  XFlush(d);
}

Status X11Cursors::install(const CursorImage& arrow, const CursorImage& hand,
                           const CursorImage& ibeam) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("cannot open the X display");
  if (event_base_ < 0) return err("the X server has no XFixes");
  const CursorImage* images[3] = {&arrow, &hand, &ibeam};
  for (size_t f = 0; f < 3; ++f) {
    wanted_[f] = Wanted{*images[f], premultiplied(*images[f])};
    if (images[f]->image.empty()) {
      wanted_[f].reset();
      continue;
    }
    put_in_place(d, f);
  }
  ErrorCheck(d).check();  // errors are recorded against our connection, not fatal
  watch(d, true);
  schedule_drain();
  return Status();
}

Status X11Cursors::show_wait_arrow() {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("cannot open the X display");
  if (event_base_ < 0) return err("the X server has no XFixes");
  // The wait cursor is the theme's: nothing of the arrow is watched meanwhile.
  wanted_[0].reset();
  for (const char* name : cursor_families()[0].names) {
    Cursor cur = theme_cursor(d, "watch", XC_watch);
    if (cur == None) continue;
    XFixesSetCursorName(d, cur, name);
    XFixesChangeCursorByName(d, cur, name);
    if (name == cursor_families()[0].names[0]) set_root_arrow(d, cur);
    keep(d, name, cur);
  }
  ErrorCheck(d).check();
  return Status();
}

Status X11Cursors::restore() {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("cannot open the X display");
  if (event_base_ < 0) return Status();
  watch(d, false);
  for (auto& w : wanted_) w.reset();
  for (const CursorFamily& f : cursor_families()) {
    for (const char* name : f.names) {
      Cursor cur = theme_cursor(d, name, f.core_shape);
      if (cur == None) continue;
      XFixesSetCursorName(d, cur, name);
      XFixesChangeCursorByName(d, cur, name);
      if (&f == &cursor_families()[0] && name == f.names[0]) set_root_arrow(d, cur);
      keep(d, name, cur);
    }
  }
  ErrorCheck(d).check();
  schedule_drain();
  return Status();
}

void X11Cursors::on_shown(Display* d, unsigned long serial, Atom name) {
  auto it = names_.find(name);
  if (it == names_.end()) return;
  const auto [f, text] = it->second;
  if (!wanted_[f] || ours_.count(serial) || foreign_.count(serial)) return;
  XFixesCursorImage* img = XFixesGetCursorImage(d);
  if (img == nullptr) return;
  // The pointer has moved on: the event for what shows now is on its way.
  if (img->cursor_serial != serial) {
    XFree(img);
    return;
  }
  const Wanted& w = *wanted_[f];
  bool same = img->width == w.source.image.width && img->height == w.source.image.height &&
              int(img->xhot) == w.source.hotspot.x && int(img->yhot) == w.source.hotspot.y;
  for (size_t i = 0; same && i < w.argb.size(); ++i)
    same = (uint32_t(img->pixels[i]) & 0xffffffffu) == w.argb[i];
  XFree(img);
  if (same) {
    ours_.insert(serial);
    return;
  }
  // Tried once: a cursor that a window holds for its pointer device is out
  // of reach of a change by name, and would be tried at every showing.
  foreign_.insert(serial);
  out_line("Tarvo: session cursor put back over the theme's {}", text);
  put_in_place(d, f, text);
  ErrorCheck(d).check();
}

void X11Cursors::drain() {
  std::lock_guard<std::mutex> g(m_);
  if (d_ == nullptr) return;
  while (XPending(d_) > 0) {
    XEvent e;
    XNextEvent(d_, &e);
    if (event_base_ < 0 || e.type != event_base_ + XFixesCursorNotify || !watching_) continue;
    const auto& c = reinterpret_cast<const XFixesCursorNotifyEvent&>(e);
    if (c.subtype == XFixesDisplayCursorNotify) on_shown(d_, c.cursor_serial, c.cursor_name);
  }
}

}  // namespace tarvo::platform::x11
