#pragma once
// Xlib defines Status as a macro, which would clash with the program's own
// type: include the X headers through here, never directly.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Another header may have let Xlib in and undone Status already; the
// extension headers below still need it.
#define Status int
#include <X11/extensions/XTest.h>
#undef Status
