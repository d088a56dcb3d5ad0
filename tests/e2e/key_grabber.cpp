// Another X client for the tests: it grabs one key with Ctrl on the root
// (all four lock variants), says "GRABBED" and holds the grab until its
// standard input closes.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: key_grabber KEYSYM\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "key_grabber: cannot open the display\n");
    return 1;
  }
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[1]));
  if (code == 0) {
    std::fprintf(stderr, "key_grabber: no key for %s\n", argv[1]);
    return 1;
  }
  for (unsigned v : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(d, code, ControlMask | v, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  std::printf("GRABBED\n");
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
