// The colour picker of a page's <input type=color>: the platform's own
// chooser dialog, opened on the editor with its hex entry. An unmanaged window
// (the overlay) lies above every window the window manager stacks, so the
// dialog would open beneath it: once the dialog is on screen, the unmanaged
// window is put just under the dialog's frame, and a raise of it while the
// dialog is open stops there too.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#undef Status

#include "platform/linux/gtk_host_private.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {
namespace {

struct PickerRun {
  GtkWindowImpl* owner;
  WebKitColorChooserRequest* request;
  GtkWidget* dialog;
};

// The first text entry inside the widget, internal children included.
GtkWidget* find_entry(GtkWidget* w) {
  if (GTK_IS_ENTRY(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer data) {
        auto** out = static_cast<GtkWidget**>(data);
        if (*out == nullptr) *out = find_entry(child);
      },
      &found);
  return found;
}

}  // namespace

gboolean GtkWindowImpl::on_run_color_chooser(WebKitWebView*, WebKitColorChooserRequest* request,
                                             gpointer self) {
  static_cast<GtkWindowImpl*>(self)->run_color_picker(request);
  return TRUE;
}

void GtkWindowImpl::run_color_picker(WebKitColorChooserRequest* request) {
  // Before the dialog shows: a window holding the keyboard lets go first.
  host_->emit_window_event({label_, WindowEventKind::PickerOpened, false});

  // A popup cannot be a dialog's parent for the window manager: the dialog
  // then stands alone, centred on the pointer's monitor and kept above.
  GtkWidget* dialog = gtk_color_chooser_dialog_new("Choose a colour", popup_ ? nullptr : GTK_WINDOW(win_));
  GtkColorChooser* cc = GTK_COLOR_CHOOSER(dialog);
  gtk_color_chooser_set_use_alpha(cc, FALSE);
  GdkRGBA rgba;
  webkit_color_chooser_request_get_rgba(request, &rgba);
  gtk_color_chooser_set_rgba(cc, &rgba);
  g_object_set(dialog, "show-editor", TRUE, nullptr);
  if (popup_) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  }

  auto* run = new PickerRun{this, WEBKIT_COLOR_CHOOSER_REQUEST(g_object_ref(request)), dialog};
  picker_dialog_ = dialog;

  // Every change reaches the page at once; Select keeps it, anything else
  // puts the colour the element had back.
  g_signal_connect(dialog, "notify::rgba", G_CALLBACK(+[](GObject* d, GParamSpec*, gpointer data) {
                     GdkRGBA c;
                     gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(d), &c);
                     webkit_color_chooser_request_set_rgba(static_cast<PickerRun*>(data)->request, &c);
                   }),
                   run);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     auto* r = static_cast<PickerRun*>(data);
                     if (response == GTK_RESPONSE_OK)
                       webkit_color_chooser_request_finish(r->request);
                     else
                       webkit_color_chooser_request_cancel(r->request);
                   }),
                   run);
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* d, GdkEvent*, gpointer data) {
                     static_cast<PickerRun*>(data)->owner->stack_below(d);
                     return FALSE;
                   }),
                   run);
  // Finished by the user, or by the page when the element goes away.
  g_signal_connect(request, "finished", G_CALLBACK(+[](WebKitColorChooserRequest*, gpointer data) {
                     auto* r = static_cast<PickerRun*>(data);
                     g_signal_handlers_disconnect_by_data(r->dialog, r);
                     g_signal_handlers_disconnect_by_data(r->request, r);
                     GtkWindowImpl* owner = r->owner;
                     if (owner->picker_dialog_ == r->dialog) owner->picker_dialog_ = nullptr;
                     gtk_widget_destroy(r->dialog);
                     g_object_unref(r->request);
                     delete r;
                     owner->host_->emit_window_event(
                         {owner->label_, WindowEventKind::PickerClosed, false});
                   }),
                   run);

  gtk_widget_show_all(dialog);
  if (GtkWidget* entry = find_entry(dialog)) {
    gtk_widget_grab_focus(entry);  // a typed hex value replaces the shown one
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  }
  GdkWindow* gw = gtk_widget_get_window(dialog);
  gtk_window_present_with_time(GTK_WINDOW(dialog), gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME);
}

// Puts this (unmanaged) window just under the dialog's frame, the dialog's
// ancestor that is a child of the root.
void GtkWindowImpl::stack_below(GtkWidget* dialog) {
  GdkWindow* ow = gtk_widget_get_window(win_);
  GdkWindow* dw = gtk_widget_get_window(dialog);
  if (!popup_ || ow == nullptr || dw == nullptr) return;
  GdkDisplay* gd = gtk_widget_get_display(win_);
  Display* d = GDK_DISPLAY_XDISPLAY(gd);
  gdk_x11_display_error_trap_push(gd);
  ::Window frame = GDK_WINDOW_XID(dw);
  for (;;) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, frame, &root, &parent, &kids, &n)) break;
    if (kids != nullptr) XFree(kids);
    if (parent == 0 || parent == root) break;
    frame = parent;
  }
  XWindowChanges ch{};
  ch.sibling = frame;
  ch.stack_mode = Below;
  XConfigureWindow(d, GDK_WINDOW_XID(ow), CWSibling | CWStackMode, &ch);
  if (int code = gdk_x11_display_error_trap_pop(gd))
    err_line("Tarvo: the {} window could not go under its colour picker (X error {})", label_, code);
}

}  // namespace tarvo::platform::linux_backend
