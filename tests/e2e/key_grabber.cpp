// Another X client for the tests: it grabs one key with Ctrl on the root
// ("key_grabber KEYSYM"), or one mouse button with some modifiers
// ("key_grabber button N MASK", MASK 0x8000 for any), each for the four
// lock variants; says "GRABBED" and holds the grab until its standard input
// closes.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

int main(int argc, char** argv) {
  bool button = argc == 4 && std::string(argv[1]) == "button";
  if (argc != 2 && !button) {
    std::fprintf(stderr, "usage: key_grabber KEYSYM | key_grabber button N MASK\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "key_grabber: cannot open the display\n");
    return 1;
  }
  if (button) {
    unsigned b = unsigned(std::stoul(argv[2]));
    unsigned mask = unsigned(std::stoul(argv[3], nullptr, 0));
    const unsigned kMask = ButtonPressMask | ButtonReleaseMask;
    if (mask == AnyModifier)
      XGrabButton(d, b, AnyModifier, DefaultRootWindow(d), False, kMask, GrabModeAsync,
                  GrabModeAsync, None, None);
    else
      for (unsigned v : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabButton(d, b, mask | v, DefaultRootWindow(d), False, kMask, GrabModeAsync,
                    GrabModeAsync, None, None);
  } else {
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[1]));
    if (code == 0) {
      std::fprintf(stderr, "key_grabber: no key for %s\n", argv[1]);
      return 1;
    }
    for (unsigned v : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
      XGrabKey(d, code, ControlMask | v, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  }
  XSync(d, False);
  std::printf("GRABBED\n");
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
