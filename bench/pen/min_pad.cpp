// The floor for the pen's input figures: the least a WebKitGTK program does
// to answer a press and draw a stroke. One transparent override-redirect
// window over the whole monitor, as the overlay is, painted in software; its
// page fills a square at each press and tells the program ("pad: press" on
// standard output, through a script message as the overlay's commands go),
// and draws a line to every move while the button is down. Runs until ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    R"(<!doctype html><html><body style='margin:0;background:transparent;overflow:hidden'>
<canvas id=c></canvas><script>
const c = document.getElementById('c');
c.width = innerWidth; c.height = innerHeight;
const g = c.getContext('2d');
g.lineCap = g.lineJoin = 'round'; g.lineWidth = 3; g.strokeStyle = g.fillStyle = '#d94f3d';
let last = null;
addEventListener('pointerdown', (e) => {
  window.webkit.messageHandlers.pad.postMessage('press');
  g.fillStyle = '#fdfcf9';
  g.fillRect(e.clientX - 40, e.clientY - 40, 80, 80);
  last = [e.clientX, e.clientY];
});
addEventListener('pointermove', (e) => {
  if (!last) return;
  g.beginPath(); g.moveTo(last[0], last[1]); g.lineTo(e.clientX, e.clientY); g.stroke();
  last = [e.clientX, e.clientY];
});
addEventListener('pointerup', () => { last = null; });
</script></body></html>)";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::puts("pad: press");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
  GdkRectangle m{0, 0, 1920, 1080};
  if (GdkMonitor* mon = gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0))
    gdk_monitor_get_geometry(mon, &m);
  gtk_window_set_default_size(GTK_WINDOW(win), m.width, m.height);
  gtk_widget_set_size_request(win, m.width, m.height);
  gtk_window_move(GTK_WINDOW(win), m.x, m.y);
  if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
    gtk_widget_set_visual(win, v);
  gtk_widget_set_app_paintable(win, TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::pad", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "pad");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(win);
  std::puts("pad: shown");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
