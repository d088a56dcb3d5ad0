// The desktop's services: the save dialog, opening files and links with
// their default applications, and the data folders.
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#undef Status

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/gtk_host_private.h"

namespace tarvo::platform::linux_backend {
namespace {

// Where a picture is saved first: the user's Pictures folder, else home. Not
// the working folder, which for a program started from a menu is anywhere.
std::string pictures_folder() {
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (pictures != nullptr && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
  return g_get_home_dir();
}

// Maps a dialog that takes the keyboard. The window manager gives a new
// window the focus only when it carries a user time newer than the last
// input to the window in front, so both its first map and the activation
// request carry the server's time now.
void present_with_keys(GtkWidget* dlg) {
  gtk_widget_realize(dlg);
  GdkWindow* gw = gtk_widget_get_window(dlg);
  guint32 now = gw != nullptr ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  if (gw != nullptr) gdk_x11_window_set_user_time(gw, now);
  gtk_widget_show_all(dlg);
  gtk_window_present_with_time(GTK_WINDOW(dlg), now);
}

}  // namespace

void GtkHost::save_dialog(const SaveDialogSpec& dialog,
                          std::function<void(std::optional<std::string>)> done) {
  // A dialog of our own rather than the toolkit's native wrapper, which
  // shows it without a timestamp: the window manager then keeps the keyboard
  // with the application in front, and the name the user types goes there.
  GtkWidget* dlg = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (dialog.initial_path.empty()) {
    gtk_file_chooser_set_current_folder(fc, pictures_folder().c_str());
    gtk_file_chooser_set_current_name(fc, dialog.default_name.c_str());
  } else
    gtk_file_chooser_set_filename(fc, dialog.initial_path.c_str());
  for (const auto& [name, pattern] : dialog.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, name.c_str());
    gtk_file_filter_add_pattern(f, pattern.c_str());
    gtk_file_chooser_add_filter(fc, f);
  }
  auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(dlg, "response", G_CALLBACK((+[](GtkDialog* d, gint response, gpointer p) {
                     auto* f = static_cast<std::function<void(std::optional<std::string>)>*>(p);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* s = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = s;
                         g_free(s);
                       }
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*f)(path);
                     delete f;
                   })),
                   cb);
  present_with_keys(dlg);
}

Status GtkHost::open(const std::string& url_or_path) {
  std::string uri = url_or_path;
  if (!uri.empty() && uri[0] == '/') {
    GError* e = nullptr;
    char* u = g_filename_to_uri(url_or_path.c_str(), nullptr, &e);
    if (u == nullptr) {
      std::string msg = e != nullptr ? e->message : "invalid path";
      if (e) g_error_free(e);
      return err(msg);
    }
    uri = u;
    g_free(u);
  }
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
    std::string msg = e != nullptr ? e->message : "no handler";
    if (e) g_error_free(e);
    return err(msg);
  }
  return Status();
}

std::string GtkHost::local_data_dir() const {
  return g_get_user_data_dir();
}
std::string GtkHost::roaming_data_dir() const {
  return g_get_user_config_dir();
}

}  // namespace tarvo::platform::linux_backend
