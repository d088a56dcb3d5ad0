/*
 * Keeps one Xlib error handler for the whole process and sorts each error by the connection it
 * came from. Errors on registered connections go into a shared table under one mutex; the rest go
 * to the handler that was set before. An ErrorCheck built before some requests later takes their
 * errors out of that table.
 */
#include "platform/linux/x11_errors.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tarvo::platform::x11 {
namespace {

struct Recorded {
  Display* display;
  unsigned long serial;
  int code;
};

struct ErrorTable {
  std::mutex mutex;
  std::vector<Display*> own;
  std::vector<Recorded> errors;  // bounded: older entries are dropped
  XErrorHandler previous = nullptr;
  bool installed = false;
};

ErrorTable& table() {
  static ErrorTable t;
  return t;
}

int handler(Display* d, XErrorEvent* e) {
  ErrorTable& t = table();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> g(t.mutex);
    if (std::find(t.own.begin(), t.own.end(), d) != t.own.end()) {
      // At 257 entries the oldest 128 go, leaving 129 before the new one is added.
      if (t.errors.size() > 256) t.errors.erase(t.errors.begin(), t.errors.begin() + 128);
      t.errors.push_back({d, e->serial, e->error_code});
      return 0;
    }
    // Copied out so that the call below runs without the mutex, which is not recursive.
    previous = t.previous;
  }
  if (previous != nullptr) return previous(d, e);
  return 0;
}

}  // namespace

void install_error_handler() {
  ErrorTable& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  // GDK sets its own handler when it opens its display, which may be after a
  // connection of ours installed this one: take the place back, keeping GDK's.
  XErrorHandler previous = XSetErrorHandler(handler);
  // Storing this handler as its own predecessor would make it call itself without end.
  if (previous != handler) t.previous = previous;
  t.installed = true;
}

void own_display(Display* d) {
  ErrorTable& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  if (!t.installed) {
    t.previous = XSetErrorHandler(handler);
    t.installed = true;
  }
  t.own.push_back(d);
}

void forget_display(Display* d) {
  ErrorTable& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  t.own.erase(std::remove(t.own.begin(), t.own.end(), d), t.own.end());
  // A later connection may get the same address and must not inherit these.
  t.errors.erase(std::remove_if(t.errors.begin(), t.errors.end(),
                                [d](const Recorded& r) { return r.display == d; }),
                 t.errors.end());
}

ErrorCheck::ErrorCheck(Display* d) : d_(d), first_serial_(NextRequest(d)) {}

int ErrorCheck::check() {
  // The sync must come before the lock: it can run the handler on this thread, which takes the
  // same mutex.
  XSync(d_, False);
  ErrorTable& t = table();
  std::lock_guard<std::mutex> g(t.mutex);
  int code = 0;
  for (auto it = t.errors.begin(); it != t.errors.end();) {
    if (it->display == d_ && it->serial >= first_serial_) {
      // Later errors in the range are removed too, but only the first is answered.
      if (code == 0) code = it->code;
      it = t.errors.erase(it);
    } else {
      ++it;
    }
  }
  return code;
}

}  // namespace tarvo::platform::x11
