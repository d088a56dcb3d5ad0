#pragma once
// The one process-wide Xlib error handler. XSetErrorHandler is global and GDK
// has its own, so errors on GDK's connection go on to GDK's handler, and errors
// on the program's own connections are recorded for the caller to check after
// an XSync. It never exits the process.
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::x11 {

// Installs the handler once; call after GDK has opened its display.
void install_error_handler();

// Errors on this connection are recorded instead of handed to GDK.
void own_display(Display* d);
void forget_display(Display* d);

// Records the next request's serial; check() then syncs and answers the first
// error code raised by a request from that serial on (0 for none).
class ErrorCheck {
 public:
  explicit ErrorCheck(Display* d);
  int check();

 private:
  Display* d_;
  unsigned long first_serial_;
};

}  // namespace tarvo::platform::x11
