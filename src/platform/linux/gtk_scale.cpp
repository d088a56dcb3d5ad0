/*
 * Combines GDK's whole-number scale with the font resolution into the desktop scale, the window
 * zoom and the web view's zoom level. watch_desktop_scale publishes the desktop scale in an atomic
 * that desktop_scale_now reads. When the font resolution changes, the handler publishes it again
 * and sets the zoom of the views follow_scale has recorded.
 */
#include "platform/linux/gtk_scale.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/linux/desktop_scale.h"
#include "platform/scale.h"

namespace tarvo::platform::linux_backend {
namespace {

// Zero until watch_desktop_scale runs; until then desktop_scale_now goes by GDK_SCALE, or 1.
std::atomic<double> published{0.0};
std::vector<WebKitWebView*> views;

// GTK's font resolution: the XSETTINGS daemon's Xft/DPI, else the X
// resources' Xft.dpi; -1 when neither says.
double font_dpi() {
  int v = -1;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &v, nullptr);
  // The setting holds 1024ths of a dot per inch: 147456 gives 144.
  return v > 0 ? v / 1024.0 : -1.0;
}

int screen_gdk_scale() {
  GdkScreen* s = gdk_screen_get_default();
  if (s == nullptr) return 1;
  GdkMonitor* m = gdk_display_get_n_monitors(gdk_screen_get_display(s)) > 0
                      ? gdk_display_get_monitor(gdk_screen_get_display(s), 0)
                      : nullptr;
  return m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
}

void apply_zoom(WebKitWebView* v) {
  webkit_web_view_set_zoom_level(v, page_zoom_level(gtk_widget_get_scale_factor(GTK_WIDGET(v))));
}

void on_dpi_changed(GObject*, GParamSpec*, gpointer) {
  published = desktop_scale_of(screen_gdk_scale());
  for (WebKitWebView* v : views) apply_zoom(v);
}

}  // namespace

double desktop_scale_now() {
  double s = published.load();
  if (s > 0) return s;
  const char* env = std::getenv("GDK_SCALE");
  int v = env != nullptr ? std::atoi(env) : 1;
  return v >= 1 ? double(v) : 1.0;
}

double desktop_scale_of(int gdk_scale) {
  return desktop_scale(gdk_scale, font_dpi());
}

double window_zoom(int gdk_scale) {
  int g = gdk_scale >= 1 ? gdk_scale : 1;
  return desktop_scale_of(g) / g;
}

double page_zoom_level(int gdk_scale) {
  // WebKit draws a page at the font resolution over 96 on its own, on top of
  // GDK's scale, and calls that zoom level 1.
  double dpi = font_dpi();
  // At 144 dpi own is 1.5. With GDK scale 1 the window zoom is 1.5 too, so the level is 1; with
  // scale 2 the window zoom is 1 and the level about 0.67, which cancels WebKit's own enlargement.
  double own = dpi > 0 && std::isfinite(dpi) ? dpi / 96.0 : 1.0;
  return window_zoom(gdk_scale) / own;
}

void watch_desktop_scale(GtkSettings* settings) {
  published = desktop_scale_of(screen_gdk_scale());
  g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(on_dpi_changed), nullptr);
}

void follow_scale(WebKitWebView* view) {
  apply_zoom(view);
  views.push_back(view);
  // The list owns no reference, so a destroyed view must leave it before the next change walks it.
  g_object_weak_ref(
      G_OBJECT(view),
      [](gpointer, GObject* gone) { std::erase(views, reinterpret_cast<WebKitWebView*>(gone)); },
      nullptr);
}

}  // namespace tarvo::platform::linux_backend
