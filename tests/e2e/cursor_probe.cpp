// The cursor as another program sees it.
//   cursor_probe window X Y W H NAME   an override-redirect window at X,Y of
//                                      size WxH whose cursor is the theme's
//                                      NAME, as toolkits load it; prints
//                                      "ready" once mapped, then waits
//   cursor_probe read                  prints the cursor now shown, from
//                                      XFixesGetCursorImage, as one JSON line
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int window_mode(Display* d, int x, int y, unsigned w, unsigned h, const char* name) {
  Cursor cur = XcursorLibraryLoadCursor(d, name);
  if (cur == None) {
    std::fprintf(stderr, "cursor_probe: the theme has no cursor %s\n", name);
    return 2;
  }
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0x3366aa;
  a.cursor = cur;
  Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWCursor, &a);
  XSelectInput(d, win, ExposureMask | StructureNotifyMask);
  XMapRaised(d, win);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) {
      std::printf("ready 0x%lx\n", win);
      std::fflush(stdout);
    }
  }
}

int read_mode(Display* d) {
  int ev = 0, er = 0;
  if (!XFixesQueryExtension(d, &ev, &er)) {
    std::fprintf(stderr, "cursor_probe: no XFixes\n");
    return 2;
  }
  XFixesCursorImage* img = XFixesGetCursorImage(d);
  if (img == nullptr) {
    std::fprintf(stderr, "cursor_probe: no cursor image\n");
    return 2;
  }
  std::string out = "{\"width\": " + std::to_string(img->width) +
                    ", \"height\": " + std::to_string(img->height) +
                    ", \"xhot\": " + std::to_string(img->xhot) +
                    ", \"yhot\": " + std::to_string(img->yhot) + ", \"serial\": " + std::to_string(img->cursor_serial) + ", \"name\": \"" +
                    (img->name ? img->name : "") + "\", \"argb\": [";
  size_t n = size_t(img->width) * img->height;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    // Premultiplied ARGB in the low 32 bits of each long.
    out += std::to_string(static_cast<unsigned long>(img->pixels[i]) & 0xffffffffUL);
  }
  out += "]}";
  std::puts(out.c_str());
  XFree(img);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cursor_probe: cannot open the display\n");
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "read") == 0) return read_mode(d);
  if (argc == 7 && std::strcmp(argv[1], "window") == 0)
    return window_mode(d, std::atoi(argv[2]), std::atoi(argv[3]), unsigned(std::atoi(argv[4])),
                       unsigned(std::atoi(argv[5])), argv[6]);
  std::fprintf(stderr, "usage: cursor_probe read | window X Y W H NAME\n");
  return 2;
}
