#pragma once
// How big our windows and pages are drawn: GDK's window scale, and where
// that is 1, the font resolution over 96 (Xft.dpi), which GTK itself
// follows for its text. Main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarvo::platform::linux_backend {

// The scale factor of a window with GDK's scale gdk_scale (1, 2, ...).
double desktop_scale_of(int gdk_scale);
// How many GDK units a logical pixel takes: 1 under a GDK scale, else the
// font resolution's scale.
double window_zoom(int gdk_scale);
// The web view's zoom level that draws a CSS pixel at the window's zoom.
double page_zoom_level(int gdk_scale);
// Reads the scale now and again whenever the desktop's font resolution
// changes (a settings daemon), and has each view's zoom follow it.
void watch_desktop_scale(GtkSettings* settings);
void follow_scale(WebKitWebView* view);

}  // namespace tarvo::platform::linux_backend
