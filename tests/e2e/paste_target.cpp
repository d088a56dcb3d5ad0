// A paste target for the end-to-end runs: one window with a focused text view.
// It is strict as a real application is: it pastes on exactly Ctrl+V, so a
// chord that arrives with Alt or Shift still held does nothing. Ctrl+V with an
// image on the clipboard takes the image; anything else goes to the text view.
// It reports on standard output, one line each:
//   READY <window id>                    once the view has the focus
//   KEY <keysym> <modifiers>             every key pressed, e.g. "KEY v ctrl"
//   REFUSED <modifiers>+<keysym>         a V with other modifiers than Ctrl
//   TARGETS <atom> <atom> ...            what the clipboard offered at the paste
//   IMAGE <mime> <bytes> <width>x<height> <monotonic µs>
//   TEXT <the view's text, JSON-escaped>  after every change
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

GtkWidget* view = nullptr;
bool ready_sent = false;

std::string json_escape(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

uint32_t be32(const guchar* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void on_image(GtkClipboard*, GtkSelectionData* data, gpointer) {
  gint64 now = g_get_monotonic_time();
  gint len = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &len);
  gchar* mime = gdk_atom_name(gtk_selection_data_get_target(data));
  uint32_t w = 0, h = 0;
  // The PNG's header chunk holds the size.
  if (bytes != nullptr && len >= 24 &&
      std::string(reinterpret_cast<const char*>(bytes) + 12, 4) == "IHDR") {
    w = be32(bytes + 16);
    h = be32(bytes + 20);
  }
  std::printf("IMAGE %s %d %ux%u %lld\n", mime, len < 0 ? 0 : len, w, h, (long long)now);
  std::fflush(stdout);
  g_free(mime);
}

void on_targets(GtkClipboard* cb, GdkAtom* atoms, gint n, gpointer) {
  std::string line = "TARGETS";
  bool png = false;
  for (gint i = 0; i < n; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    line += " ";
    line += name;
    if (std::string(name) == "image/png") png = true;
    g_free(name);
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (png) {
    gtk_clipboard_request_contents(cb, gdk_atom_intern_static_string("image/png"), on_image,
                                   nullptr);
  } else {
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_paste_clipboard(buf, cb, nullptr, TRUE);
  }
}

std::string modifier_names(guint state) {
  static const std::pair<guint, const char*> names[] = {
      {GDK_CONTROL_MASK, "ctrl"}, {GDK_SHIFT_MASK, "shift"}, {GDK_MOD1_MASK, "alt"},
      {GDK_SUPER_MASK, "super"},  {GDK_MOD4_MASK, "super"},  {GDK_MOD5_MASK, "mod5"}};
  std::string out;
  for (const auto& [mask, name] : names) {
    if ((state & mask) && out.find(name) == std::string::npos)
      out += (out.empty() ? "" : "+") + std::string(name);
  }
  return out.empty() ? "none" : out;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
  const guint held = e->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                 GDK_SUPER_MASK | GDK_MOD4_MASK | GDK_MOD5_MASK);
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(e->keyval));
  std::printf("KEY %s %s\n", name ? name : "?", modifier_names(held).c_str());
  std::fflush(stdout);
  const bool v = e->keyval == GDK_KEY_v || e->keyval == GDK_KEY_V;
  if (v && (held & GDK_CONTROL_MASK) && held != GDK_CONTROL_MASK) {
    std::printf("REFUSED %s+v\n", modifier_names(held).c_str());
    std::fflush(stdout);
    return TRUE;
  }
  if (v && held == GDK_CONTROL_MASK) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_targets(cb, on_targets, nullptr);
    return TRUE;
  }
  return FALSE;
}

void on_changed(GtkTextBuffer* buf, gpointer) {
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(buf, &a, &b);
  gchar* text = gtk_text_buffer_get_text(buf, &a, &b, FALSE);
  std::printf("TEXT %s\n", json_escape(text).c_str());
  std::fflush(stdout);
  g_free(text);
}

gboolean on_focus(GtkWidget* w, GdkEvent*, gpointer) {
  if (!ready_sent) {
    ready_sent = true;
    GtkWidget* top = gtk_widget_get_toplevel(w);
    std::printf("READY 0x%lx\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(top)));
    std::fflush(stdout);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), argc > 1 ? argv[1] : "Paste target");
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
  gtk_window_move(GTK_WINDOW(win), 1200, 100);
  view = gtk_text_view_new();
  if (argc > 2) {
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buf, argv[2], -1);
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buf, &a, &b);
    gtk_text_buffer_select_range(buf, &a, &b);
  }
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed),
                   nullptr);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(win));
  gtk_main();
  return 0;
}
