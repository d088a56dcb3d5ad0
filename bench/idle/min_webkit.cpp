// The floor for the start-up figures: the least a WebKitGTK program does to
// put a bird on screen. One transparent override-redirect window of the
// perch's size and place, a page of one block where the bird sits, painted in
// software as Tarvo's pages are. Runs until it is ended.
// With "card", the window is the welcome card's size, centred on the
// monitor, and its page one block that fills it (bench/welcome).
// It runs the engine with Tarvo's switches: software painting, the
// document-viewer cache model and no memory-pressure monitor, so that the
// floor differs from Tarvo only in what Tarvo does.
// Usage: bench_min_webkit [card]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style='margin:0;background:transparent'>"
    "<div style='position:absolute;right:14px;bottom:4px;width:60px;height:60px;"
    "border-radius:30px;background:#d94f3d'></div></body></html>";

constexpr const char* kCardPage =
    "<!doctype html><html><body style='margin:0;background:transparent'>"
    "<div style='position:absolute;inset:0;background:#fdfcf9'></div></body></html>";

}  // namespace

int main(int argc, char** argv) {
  // Read once, when the web context is made, as in Tarvo.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
  gtk_init(&argc, &argv);
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
  const bool card = argc > 1 && std::strcmp(argv[1], "card") == 0;
  const int width = card ? 420 : 96, height = card ? 700 : 170;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  gtk_widget_set_size_request(win, width, height);
  if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
    gtk_widget_set_visual(win, v);
  gtk_widget_set_app_paintable(win, TRUE);
  GdkRectangle m{0, 0, 1920, 1080};
  if (GdkMonitor* mon = gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0))
    gdk_monitor_get_geometry(mon, &m);
  if (card)
    gtk_window_move(GTK_WINDOW(win), m.x + (m.width - width) / 2, m.y + (m.height - height) / 2);
  else
    gtk_window_move(GTK_WINDOW(win), m.x + m.width - width, m.y + m.height * 54 / 100);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), card ? kCardPage : kPage, nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
