#pragma once
// What the GTK host's files share: the window with its web view, and the
// small helpers more than one of them needs. Private to this backend.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/linux/gtk_host.h"

namespace tarvo::platform::linux_backend {

// A pixbuf of the image, or null when the image is empty or short
// (gtk_host.cpp).
GdkPixbuf* pixbuf_from(const Image& img);

// The image at the sizes window managers and taskbars use, 16 to 256 pixels
// (those not above the image's own size), as one list of pixbufs to hand to
// gtk_window_set_icon_list; free with g_list_free_full(list, g_object_unref).
// GDK on X11 drops an icon larger than that, and with it _NET_WM_ICON.
GList* icon_list_from(const Image& img);

// Whether the URI is one of the program's own pages (gtk_webview.cpp).
bool is_app_page(const char* uri);

// A shown menu whose items report to the host's menu events
// (gtk_tray_menu.cpp).
GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkHost* host);

// A tray icon with its menu (gtk_tray_menu.cpp).
struct GtkHost::Tray {
  ~Tray() {
    if (picture != nullptr) g_object_unref(picture);
  }
  // Made when the icon is first to be shown (see show_tray_icon).
  GtkStatusIcon* icon = nullptr;
  GdkPixbuf* picture = nullptr;
  std::string tooltip;
  std::vector<MenuItem> items;
  std::function<void(TrayClick)> on_click;
  GtkHost* host = nullptr;
};

// One window with its web view.
class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(GtkHost* host, const WindowSpec& window_spec)
      : host_(host), label_(window_spec.label) {}
  ~GtkWindowImpl() override {
    if (veil_deadline_ != 0) g_source_remove(veil_deadline_);
    if (renew_retry_ != 0) g_source_remove(renew_retry_);
    if (cut_idle_ != 0) g_source_remove(cut_idle_);
    if (ucm_ != nullptr) g_object_unref(ucm_);
    if (menu_press_ != nullptr) gdk_event_free(menu_press_);
    if (menu_release_ != nullptr) gdk_event_free(menu_release_);
  }

  Status build(const WindowSpec& window_spec);

  const std::string& label() const override { return label_; }

  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status minimize() override;
  Status unminimize() override;
  Status unmaximize() override;
  Status set_always_on_top(bool on) override;
  Status set_size(LogicalSize s) override;
  Status set_position(Point p) override;
  Status centre() override;
  Status set_ignore_cursor_events(bool on) override;
  Status set_input_region(std::optional<std::vector<Rect>> region) override;
  Status raise() override;
  Status clear_picture(bool repaint_follows) override;
  Status renew_picture() override;
  Status hold_drawing(bool held) override;
  Status request_user_attention() override;
  Status set_icon(const Image& icon) override;
  Status grab_keyboard() override;
  Status release_keyboard() override;

  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Result<double> scale_factor() override;
  Result<Point> outer_position() override;
  Result<Size> outer_size() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<WindowId> native_handle() override;

  Status eval(const std::string& script) override;

  GtkWidget* widget() { return win_; }
  // The page's word that a frame of it is out (gtk_page_bridge.cpp).
  void on_page_painted();
  // The page's word that it stopped painting something (gtk_page_bridge.cpp).
  void renew_soon();
  WebKitWebView* view() { return view_; }
  // A compositing manager started (true) or stopped.
  void compositing_changed(bool composited);
  // A menu the page asked for: it is popped with the right button's own
  // release as its trigger, at once when the button is already up, else
  // when it comes up, so the release never lands on an item
  // (gtk_tray_menu.cpp).
  Status popup_page_menu(const std::vector<MenuItem>& items, GtkHost* host);

 private:
  // A window change. Run on the main thread, it is on the X server when the
  // call returns (see on_server()); from another thread it is posted and
  // answers at once.
  template <class F>
  Status op(F f) {
    if (host_->on_main_thread()) {
      Status s = f();
      on_server();
      return s;
    }
    host_->post([this, f]() mutable {
      (void)f();
      on_server();
    });
    return Status();
  }
  // Work for the page only (scripts): nothing to send to the X server.
  template <class F>
  Status page_op(F f) {
    if (host_->on_main_thread()) return f();
    host_->post([f]() mutable { (void)f(); });
    return Status();
  }
  // layout: also apply a resize GTK holds for its next frame.
  void on_server(bool layout = true);
  void fresh_store(bool restore_at_layout);
  void keep_picture();    // see the definition
  void watch_renewals();  // the view's draws end a renewal's wait
  static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer self);
  // A managed window is kept fully transparent from its map until its page
  // has painted (see veil()).
  void veil();
  void unveil();
  void arm_veil_deadline();
  static gboolean on_veiled_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean on_painted_draw(GtkWidget*, cairo_t*, gpointer self);

  template <class T, class F>
  Result<T> query(F f) {
    if (host_->on_main_thread()) return f();
    auto p = std::make_shared<std::promise<Result<T>>>();
    auto fut = p->get_future();
    host_->post([p, f]() mutable { p->set_value(f()); });
    return fut.get();
  }

  // The web view (gtk_webview.cpp) and the page bridge inside it
  // (gtk_page_bridge.cpp); build() in gtk_windows.cpp runs them in order.
  void build_view(const WindowSpec& window_spec);
  void load_page(const std::string& page);
  void install_bridge();

  GdkMonitor* nearest_monitor();
  GdkRectangle outer_logical_rect();
  bool centre_now();
  void on_mapped();
  // Minimized as the window manager has it (see the definition).
  bool minimized();
  WmState wm_state();
  void activate();
  void settle_start_state();
  static gboolean on_property(GtkWidget*, GdkEventProperty* e, gpointer self);
  void outer_logical_size(int* w, int* h);
  void apply_input_shape();
  // Where nothing composites, a cut_to_picture window's bounding shape is its
  // picture's opaque part, made again after each draw.
  void cut_soon();
  void cut_to_alpha();
  static gboolean on_cut_draw(GtkWidget*, cairo_t*, gpointer self);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_menu_button(GtkWidget*, GdkEventButton* e, gpointer self);
  void watch_menu_button();
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_grabbed_key(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d,
                                   WebKitPolicyDecisionType type, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer self);
  // The page's colour picker (gtk_color_picker.cpp).
  static gboolean on_run_color_chooser(WebKitWebView*, WebKitColorChooserRequest* request,
                                       gpointer self);
  void run_color_picker(WebKitColorChooserRequest* request);
  void stack_below(GtkWidget* dialog);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  GtkHost* host_;
  std::string label_;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  bool popup_ = false;
  bool transparent_ = false;
  bool renewing_ = false;  // a fresh picture is asked for and not yet drawn
  bool renewing_handler_ = false;
  bool drawing_held_ = false;  // see hold_drawing
  bool on_top_ = false;
  bool click_through_ = false;
  std::optional<std::vector<Rect>> input_region_;  // see set_input_region
  bool keyboard_grabbed_ = false;
  bool cut_to_picture_ = false;
  bool cut_set_ = false;      // a bounding shape of ours is on the window
  bool cut_drawing_ = false;  // the view draws for cut_to_alpha, not for the screen
  guint cut_idle_ = 0;
  GtkWidget* picker_dialog_ = nullptr;  // the page's colour picker while it is open
  bool centre_on_map_ = false;
  static constexpr guint kVeilDeadlineMs = 10000;
  static constexpr gint64 kVeilLastLimitMs = 60000;
  bool veiled_ = false;
  bool veil_handlers_ = false;
  bool page_painted_ = false;    // while veiled: the page's frame is out
  bool painted_untold_ = false;  // the page's frame is out, its draw not yet told
  bool painted_handler_ = false;
  guint veil_deadline_ = 0;
  gint64 veil_armed_at_us_ = 0;
  GtkBorder frame_{0, 0, 0, 0};         // the window manager's frame, once known
  GdkEvent* menu_press_ = nullptr;      // the view's last right-button press
  GdkEvent* menu_release_ = nullptr;    // its release, once it came
  std::vector<MenuItem> menu_waiting_;  // asked for while the button is down
  bool menu_asked_ = false;
  guint renew_retry_ = 0;  // a renewal asked for while one waits
  // Asked to be minimized before it was first mapped; cleared once the
  // window manager has taken it either way (settle_start_state).
  bool start_iconic_ = false;
};

}  // namespace tarvo::platform::linux_backend
