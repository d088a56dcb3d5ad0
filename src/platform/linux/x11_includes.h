#pragma once
// Xlib defines Status as a macro, which would clash with the program's own
// type: include the X headers through here, never directly.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Extensions used by the capture, pointer and input services. Their
// prototypes use Xlib's Status, which an earlier include may already have
// removed.
#ifndef Status
#define Status int
#endif
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef Status
