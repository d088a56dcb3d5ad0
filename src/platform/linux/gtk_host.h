#pragma once
// The webview host on GTK 3 and WebKitGTK 4.1. Pages are served from the app
// scheme "tarvo://app/"; custom image schemes are reached as "<name>://localhost".
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/activation.h"
#include "platform/host.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/x11_sprite.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace tarvo::platform::linux_backend {

class GtkWindowImpl;

class GtkHost : public Host {
 public:
  GtkHost();
  ~GtkHost() override;

  void post(std::function<void()> f) override;
  bool on_main_thread() const override;
  int run(std::function<Status()> setup) override;
  void quit(int status) override;

  void set_single_instance(
      std::string identifier,
      std::function<void(std::vector<std::string>, std::string)> on_second) override;

  void set_app_scheme(SchemeHandler pages) override;
  void register_scheme(const std::string& name, SchemeHandler handler) override;
  std::string scheme_origin(const std::string& name) const override;
  std::string app_origin() const override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_handler(std::function<void(const WindowEvent&)> h) override;
  void set_menu_event_handler(std::function<void(const std::string&)> h) override;

  Result<Window*> build_window(const WindowSpec& spec) override;
  Window* window(const std::string& label) override;
  void set_default_window_icon(const Image& icon) override;

  Status create_tray(const TraySpec& spec, std::function<void(TrayClick)> on_click) override;
  Status set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_tray_visible(const std::string& id, bool visible) override;
  Status set_tray_icon(const std::string& id, const Image& icon) override;
  Status popup_menu(const std::string& window_label, const std::vector<MenuItem>& items) override;
  void save_dialog(const SaveDialogSpec& spec,
                   std::function<void(std::optional<std::string>)> done) override;
  Status open(const std::string& url_or_path) override;
  Status show_stand_in(const std::string& label, const Image& picture, Rect area,
                       Rect box) override;

  std::string local_data_dir() const override;
  std::string roaming_data_dir() const override;
  void spawn_task(std::function<void()> f) override;
  bool composited() const override;
  void set_composited_handler(std::function<void(bool)> h) override;

  struct Tray;  // a tray icon with its menu (gtk_host_private.h)

  // Used by the window and scheme glue.
  void handle_command(const std::string& label, CommandCall call);
  void emit_window_event(const WindowEvent& e);
  void emit_menu_event(const std::string& id);
  SchemeResponse serve(const std::string& scheme, const SchemeRequest& r);
  WebKitWebContext* web_context() { return context_; }
  // The first view built: the later ones are related to it and share its
  // web process. Windows are never destroyed, so it stays.
  WebKitWebView* first_view() { return first_view_; }
  void note_view(WebKitWebView* v) {
    if (first_view_ == nullptr) first_view_ = v;
  }
  int exit_status() const { return exit_status_; }
  // The user asked for a window of ours at this X server time: a click on
  // the tray or on a menu row. The activation it leads to carries it.
  void user_asked_at(uint32_t server_time) { activation_.asked_at(server_time); }
  const ActivationTime& activation() const { return activation_; }

 private:
  // A later launch came: its launcher's time, else the server's now, is
  // the user's request; the launcher's startup feedback ends.
  void note_later_launch(const std::string& startup_id);
  void ensure_context();
  void apply_default_icon();
  void listen_for_later_launches();

  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* first_view_ = nullptr;
  SchemeHandler pages_;
  std::map<std::string, SchemeHandler> schemes_;
  CommandHandler commands_;
  std::function<void(const WindowEvent&)> window_events_;
  std::function<void(const std::string&)> menu_events_;
  std::function<void(bool)> composited_handler_;
  std::mutex windows_mutex_;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  std::string identifier_;
  std::function<void(std::vector<std::string>, std::string)> on_second_;
  SingleInstance guard_;
  ActivationTime activation_;  // main thread
  std::atomic<int> exit_status_{0};
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  Image default_icon_;
  bool gtk_ready_ = false;
  // Shown until the page of stand_in_label_ first paints (main thread).
  std::unique_ptr<X11Sprite> stand_in_;
  std::string stand_in_label_;
};

}  // namespace tarvo::platform::linux_backend
