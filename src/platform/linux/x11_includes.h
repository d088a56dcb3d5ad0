#pragma once
// Xlib defines Status as a macro, which would clash with the program's own
// type: include the X headers through here, never directly.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
