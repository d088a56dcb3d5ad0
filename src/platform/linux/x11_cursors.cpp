#include "platform/linux/x11_cursors.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_window_queries.h"

namespace tarvo::platform::x11 {
namespace {

struct Family {
  const char* names[2];
  unsigned int core_shape;  // when the theme has no cursor of that name
};

// The names toolkits ask for: the arrow, the hand over links, the text I-beam.
constexpr Family kFamilies[3] = {
    {{"left_ptr", "default"}, XC_left_ptr},
    {{"hand2", "pointer"}, XC_hand2},
    {{"xterm", "text"}, XC_xterm},
};

// Premultiplied ARGB, as Xcursor wants it.
Cursor load_image(Display* d, const CursorImage& c) {
  if (c.image.empty()) return None;
  XcursorImage* img = XcursorImageCreate(int(c.image.width), int(c.image.height));
  if (img == nullptr) return None;
  img->xhot = uint32_t(std::max(0, c.hotspot.x));
  img->yhot = uint32_t(std::max(0, c.hotspot.y));
  size_t n = size_t(c.image.width) * c.image.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = c.image.rgba.data() + i * 4;
    uint32_t a = p[3];
    auto pm = [a](uint8_t v) { return uint32_t(v) * a / 255; };
    img->pixels[i] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
  }
  Cursor cur = XcursorImageLoadCursor(d, img);
  XcursorImageDestroy(img);
  return cur;
}

// Windows without a cursor of their own (GTK's and WebKit's among them) show
// the root window's, which no change by name reaches: the arrow is set there
// too.
void set_root_arrow(Display* d, Cursor arrow) {
  if (arrow != None) XDefineCursor(d, DefaultRootWindow(d), arrow);
}

bool has_xfixes(Display* d) {
  int event_base = 0, error_base = 0;
  return XFixesQueryExtension(d, &event_base, &error_base);
}

}  // namespace

Display* X11Cursors::display() {
  if (d_ == nullptr && !tried_) {
    tried_ = true;
    d_ = open_own_display();
  }
  return d_;
}

void X11Cursors::hold(Display* d, std::vector<Cursor> made) {
  // The set before has been replaced everywhere by now; ours is its last
  // reference. The new set stays ours until the next change.
  XSync(d, False);
  for (Cursor c : held_) XFreeCursor(d, c);
  held_ = std::move(made);
  ErrorCheck(d).check();  // errors are recorded against our connection, not fatal
}

Status X11Cursors::install(const CursorImage& arrow, const CursorImage& hand,
                           const CursorImage& ibeam) {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("cannot open the X display");
  if (!has_xfixes(d)) return err("the X server has no XFixes");
  std::vector<Cursor> made;
  const CursorImage* images[3] = {&arrow, &hand, &ibeam};
  for (int f = 0; f < 3; ++f) {
    Cursor cur = load_image(d, *images[f]);
    if (cur == None) continue;  // skipped: the theme's cursor stays
    // Named first, or a later restore by name finds nothing to replace.
    XFixesSetCursorName(d, cur, kFamilies[f].names[0]);
    for (const char* name : kFamilies[f].names) XFixesChangeCursorByName(d, cur, name);
    if (f == 0) set_root_arrow(d, cur);
    made.push_back(cur);
  }
  hold(d, std::move(made));
  return Status();
}

Status X11Cursors::show_wait_arrow() {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("cannot open the X display");
  if (!has_xfixes(d)) return err("the X server has no XFixes");
  std::vector<Cursor> made;
  Cursor cur = XcursorLibraryLoadCursor(d, "watch");
  if (cur == None) cur = XCreateFontCursor(d, XC_watch);
  if (cur != None) {
    XFixesSetCursorName(d, cur, kFamilies[0].names[0]);
    for (const char* name : kFamilies[0].names) XFixesChangeCursorByName(d, cur, name);
    set_root_arrow(d, cur);
    made.push_back(cur);
  }
  hold(d, std::move(made));
  return Status();
}

Status X11Cursors::restore() {
  std::lock_guard<std::mutex> g(m_);
  Display* d = display();
  if (d == nullptr) return err("cannot open the X display");
  if (!has_xfixes(d)) return Status();
  std::vector<Cursor> made;
  for (const Family& f : kFamilies) {
    for (const char* name : f.names) {
      Cursor cur = XcursorLibraryLoadCursor(d, name);
      if (cur == None) cur = XCreateFontCursor(d, f.core_shape);
      if (cur == None) continue;
      XFixesSetCursorName(d, cur, name);
      XFixesChangeCursorByName(d, cur, name);
      if (&f == &kFamilies[0] && name == f.names[0]) set_root_arrow(d, cur);
      made.push_back(cur);
    }
  }
  hold(d, std::move(made));
  return Status();
}

}  // namespace tarvo::platform::x11
