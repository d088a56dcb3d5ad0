#include "platform/linux/gtk_host.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#undef Status

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "platform/linux/x11_errors.h"
#include "platform/schemes.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {
namespace {

constexpr std::string_view kAppScheme = platform::kAppScheme;
constexpr std::string_view kAppOrigin = platform::kAppOrigin;
constexpr const char* kChannel = "tarvo";

// The page's command API. Injected by the host, so it runs under no page
// policy and needs no hash.
constexpr const char* kBridgeScript = R"JS(
(function () {
  // A rejection reaches the page as the plain error text.
  const post = (cmd, args) =>
    window.webkit.messageHandlers.tarvo
      .postMessage({ cmd: String(cmd), args: args ?? {} })
      .catch((e) => { throw e instanceof Error ? e.message : e; });
  Object.defineProperty(window, 'tarvo', {
    value: Object.freeze({ invoke: post }),
    writable: false,
    configurable: false,
  });
})();
)JS";

GdkPixbuf* pixbuf_from(const Image& img) {
  if (img.empty() || img.rgba.size() < size_t(img.width) * img.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(img.width),
                                            int(img.height), int(img.width) * 4);
  g_bytes_unref(bytes);
  return pb;
}

Monitor monitor_record(GdkMonitor* m, bool primary) {
  Monitor r;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  if (const char* model = gdk_monitor_get_model(m)) r.name = model;
  r.size = {uint32_t(g.width * scale), uint32_t(g.height * scale)};
  r.position = {g.x * scale, g.y * scale};
  r.work_area = {w.x * scale, w.y * scale, uint32_t(w.width * scale), uint32_t(w.height * scale)};
  r.scale_factor = scale;
  r.primary = primary;
  return r;
}

// The primary monitor is the one holding (0, 0); servers that mark none
// (Xvfb) fall back to the first.
GdkMonitor* primary_gdk_monitor(GdkDisplay* d) {
  if (GdkMonitor* m = gdk_display_get_monitor_at_point(d, 0, 0)) return m;
  if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) return m;
  return gdk_display_get_n_monitors(d) > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
}

std::vector<Monitor> all_monitors(GdkDisplay* d) {
  std::vector<Monitor> out;
  GdkMonitor* primary = primary_gdk_monitor(d);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    out.push_back(monitor_record(m, m == primary));
  }
  return out;
}

class WebKitReplyImpl : public Reply {
 public:
  WebKitReplyImpl(GtkHost* host, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : host_(host),
        reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~WebKitReplyImpl() override {
    // Unanswered replies must still be released on the main thread.
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    auto release = [r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (host_->on_main_thread())
      release();
    else
      host_->post(release);
  }

  void resolve(const std::string& json) override {
    answer([this, json] {
      JSCValue* v = jsc_value_new_from_json(ctx_, json.c_str());
      if (v == nullptr) v = jsc_value_new_null(ctx_);
      webkit_script_message_reply_return_value(reply_, v);
      g_object_unref(v);
    });
  }
  void reject(const std::string& message) override {
    answer([this, message] {
      webkit_script_message_reply_return_error_message(reply_, message.c_str());
    });
  }

 private:
  template <class F>
  void answer(F f) {
    if (answered_.exchange(true)) return;
    if (host_->on_main_thread()) {
      f();
      return;
    }
    // Keep this reply alive until the main thread has answered.
    auto keep = self_.lock();
    host_->post([f, keep] { f(); });
  }

 public:
  std::weak_ptr<WebKitReplyImpl> self_;

 private:
  GtkHost* host_;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::atomic<bool> answered_{false};
};

struct SchemeBinding {
  GtkHost* host;
  std::string scheme;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* b = static_cast<SchemeBinding*>(data);
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  r.path = path != nullptr ? path : "/";
  if (r.path.empty() || r.path[0] != '/') r.path.insert(r.path.begin(), '/');
  SchemeResponse out = b->host->serve(b->scheme, r);

  GBytes* bytes = g_bytes_new(out.body.data(), out.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(out.body.size()));
  webkit_uri_scheme_response_set_status(resp, guint(out.status), nullptr);
  if (!out.content_type.empty())
    webkit_uri_scheme_response_set_content_type(resp, out.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : out.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_app_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string u(uri);
  std::string prefix = std::string(kAppOrigin) + "/";
  return u.rfind(prefix, 0) == 0;
}

}  // namespace

// One window with its web view.
class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(GtkHost* host, const WindowSpec& spec) : host_(host), label_(spec.label) {}
  ~GtkWindowImpl() override {
    if (ucm_ != nullptr) g_object_unref(ucm_);
  }

  Status build(const WindowSpec& spec);

  const std::string& label() const override { return label_; }

  Status show() override {
    return op([this] {
      gtk_widget_show_all(win_);
      apply_input_shape();
      if (popup_ && on_top_) gdk_window_raise(gtk_widget_get_window(win_));
      return Status();
    });
  }
  Status hide() override {
    return op([this] {
      gtk_widget_hide(win_);
      return Status();
    });
  }
  Status set_focus() override {
    return op([this] {
      if (!gtk_widget_get_visible(win_) || minimized() || gtk_window_is_active(GTK_WINDOW(win_)))
        return Status();
      GdkWindow* gw = gtk_widget_get_window(win_);
      // A current server time, so that the window manager's focus-stealing
      // guard takes the request as the user's own.
      guint32 now = gdk_x11_get_server_time(gw);
      if (popup_) {
        // The window manager does not manage a popup: focus it ourselves.
        GdkDisplay* d = gtk_widget_get_display(win_);
        gdk_x11_display_error_trap_push(d);
        XSetInputFocus(GDK_DISPLAY_XDISPLAY(d), GDK_WINDOW_XID(gw), RevertToParent, now);
        gdk_x11_display_error_trap_pop_ignored(d);
      } else {
        gtk_window_present_with_time(GTK_WINDOW(win_), now);
      }
      return Status();
    });
  }
  Status minimize() override {
    return op([this] {
      gtk_window_iconify(GTK_WINDOW(win_));
      return Status();
    });
  }
  Status unminimize() override {
    return op([this] {
      gtk_window_deiconify(GTK_WINDOW(win_));
      return Status();
    });
  }
  Status unmaximize() override {
    return op([this] {
      gtk_window_unmaximize(GTK_WINDOW(win_));
      return Status();
    });
  }
  Status set_always_on_top(bool on) override {
    return op([this, on] {
      on_top_ = on;
      if (popup_) {
        // No window manager stacks a popup: raise it now; its owner raises
        // it again when others come over it.
        if (on && gtk_widget_get_mapped(win_)) gdk_window_raise(gtk_widget_get_window(win_));
      } else {
        gtk_window_set_keep_above(GTK_WINDOW(win_), on);
      }
      return Status();
    });
  }
  Status set_size(LogicalSize s) override {
    return op([this, s]() -> Status {
      if (!(s.width >= 1 && s.height >= 1 && s.width < 1e5 && s.height < 1e5))
        return err(fmt::format("invalid window size {}x{}", s.width, s.height));
      int w = int(std::lround(s.width)), h = int(std::lround(s.height));
      // A fixed-size window takes the size of its request.
      if (!gtk_window_get_resizable(GTK_WINDOW(win_))) gtk_widget_set_size_request(win_, w, h);
      gtk_window_resize(GTK_WINDOW(win_), w, h);
      return Status();
    });
  }
  Status set_position(Point p) override {
    return op([this, p] {
      int scale = gtk_widget_get_scale_factor(win_);
      centre_on_map_ = false;
      gtk_window_move(GTK_WINDOW(win_), p.x / scale, p.y / scale);
      return Status();
    });
  }
  Status centre() override {
    return op([this]() -> Status {
      if (!centre_now()) return err("no monitor to centre the window on");
      // The frame of a window not yet shown is unknown: centre again once
      // the window manager has framed it.
      centre_on_map_ =
          gtk_window_get_decorated(GTK_WINDOW(win_)) && !popup_ && !gtk_widget_get_mapped(win_);
      return Status();
    });
  }
  Status set_ignore_cursor_events(bool on) override {
    return op([this, on] {
      click_through_ = on;
      apply_input_shape();
      return Status();
    });
  }
  Status raise() override {
    return op([this] {
      if (GdkWindow* gw = gtk_widget_get_window(win_)) gdk_window_raise(gw);
      return Status();
    });
  }
  Status request_user_attention() override {
    return op([this] {
      if (gtk_window_is_active(GTK_WINDOW(win_)) && !minimized()) return Status();
      gtk_window_set_urgency_hint(GTK_WINDOW(win_), TRUE);
      return Status();
    });
  }
  Status set_icon(const Image& icon) override {
    return op([this, icon] {
      GdkPixbuf* pb = pixbuf_from(icon);
      if (pb == nullptr) return Status(err("invalid icon image"));
      gtk_window_set_icon(GTK_WINDOW(win_), pb);
      g_object_unref(pb);
      return Status();
    });
  }

  Result<bool> is_minimized() override {
    return query<bool>([this] { return Result<bool>(minimized()); });
  }
  Result<bool> is_visible() override {
    return query<bool>([this] { return Result<bool>(bool(gtk_widget_get_visible(win_))); });
  }
  Result<double> scale_factor() override {
    return query<double>([this] { return Result<double>(double(gtk_widget_get_scale_factor(win_))); });
  }
  Result<Point> outer_position() override {
    return query<Point>([this]() -> Result<Point> {
      int scale = gtk_widget_get_scale_factor(win_);
      GdkRectangle r = outer_logical_rect();
      return Point{r.x * scale, r.y * scale};
    });
  }
  Result<Size> outer_size() override {
    return query<Size>([this]() -> Result<Size> {
      int scale = gtk_widget_get_scale_factor(win_);
      int w = 0, h = 0;
      outer_logical_size(&w, &h);
      return Size{uint32_t(w * scale), uint32_t(h * scale)};
    });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return query<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
      GdkDisplay* d = gtk_widget_get_display(win_);
      GdkMonitor* m = nearest_monitor();
      if (m == nullptr) return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_record(m, m == primary_gdk_monitor(d)));
    });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return query<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
      GdkDisplay* d = gtk_widget_get_display(win_);
      GdkMonitor* m = primary_gdk_monitor(d);
      if (m == nullptr) return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_record(m, true));
    });
  }
  Result<std::vector<Monitor>> available_monitors() override {
    return query<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> {
      return all_monitors(gtk_widget_get_display(win_));
    });
  }
  Result<WindowId> native_handle() override {
    return query<WindowId>([this]() -> Result<WindowId> {
      gtk_widget_realize(win_);
      GdkWindow* gw = gtk_widget_get_window(win_);
      if (gw == nullptr) return err("window has no native handle");
      return WindowId(GDK_WINDOW_XID(gw));
    });
  }

  Status eval(const std::string& script) override {
    return op([this, script] {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return Status();
    });
  }

  GtkWidget* widget() { return win_; }
  WebKitWebView* view() { return view_; }

 private:
  template <class F>
  Status op(F f) {
    if (host_->on_main_thread()) return f();
    host_->post([f]() mutable { (void)f(); });
    return Status();
  }

  template <class T, class F>
  Result<T> query(F f) {
    if (host_->on_main_thread()) return f();
    auto p = std::make_shared<std::promise<Result<T>>>();
    auto fut = p->get_future();
    host_->post([p, f]() mutable { p->set_value(f()); });
    return fut.get();
  }

  // The monitor nearest to the window's outer rectangle, hidden or not.
  GdkMonitor* nearest_monitor() {
    GdkDisplay* d = gtk_widget_get_display(win_);
    int n = gdk_display_get_n_monitors(d);
    if (n == 0) return nullptr;
    GdkRectangle r = outer_logical_rect();
    GdkMonitor* best = nullptr;
    long best_score = 0;
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      // Overlap area first; with no overlap, the smallest gap (negative).
      long ox = long(std::min(r.x + r.width, g.x + g.width)) - std::max(r.x, g.x);
      long oy = long(std::min(r.y + r.height, g.y + g.height)) - std::max(r.y, g.y);
      long score = ox > 0 && oy > 0 ? ox * oy : std::min(ox, 0L) + std::min(oy, 0L);
      if (best == nullptr || score > best_score) {
        best = m;
        best_score = score;
      }
    }
    return best;
  }

  // The outer rectangle in logical pixels: the frame once the window manager
  // has framed the window, else the window itself with the frame it had.
  GdkRectangle outer_logical_rect() {
    GdkWindow* gw = gtk_widget_get_window(win_);
    GdkRectangle r{0, 0, 0, 0};
    if (gw != nullptr && gtk_widget_get_mapped(win_)) {
      gdk_window_get_frame_extents(gw, &r);
      return r;
    }
    gtk_window_get_position(GTK_WINDOW(win_), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(win_), &r.width, &r.height);
    if (gtk_window_get_decorated(GTK_WINDOW(win_)) && !popup_) {
      r.width += frame_.left + frame_.right;
      r.height += frame_.top + frame_.bottom;
    }
    return r;
  }

  // Moves the outer rectangle to the middle of its monitor's work area, in
  // physical pixels, each half-difference truncated toward zero.
  bool centre_now() {
    GdkMonitor* m = nearest_monitor();
    if (m == nullptr) return false;
    int scale = gtk_widget_get_scale_factor(win_);
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    GdkRectangle r = outer_logical_rect();
    long x = long(wa.x) * scale + (long(wa.width) * scale - long(r.width) * scale) / 2;
    long y = long(wa.y) * scale + (long(wa.height) * scale - long(r.height) * scale) / 2;
    gtk_window_move(GTK_WINDOW(win_), int(x / scale), int(y / scale));
    return true;
  }

  // Called when the window is mapped: learn its frame, finish a centring.
  void on_mapped() {
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (gw == nullptr || popup_) return;
    GdkRectangle outer, inner;
    gdk_window_get_frame_extents(gw, &outer);
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    inner = {x, y, gdk_window_get_width(gw), gdk_window_get_height(gw)};
    if (outer.width >= inner.width && outer.height >= inner.height) {
      frame_.left = inner.x - outer.x;
      frame_.top = inner.y - outer.y;
      frame_.right = outer.width - inner.width - frame_.left;
      frame_.bottom = outer.height - inner.height - frame_.top;
    }
    if (centre_on_map_) {
      centre_on_map_ = false;
      centre_now();
    }
  }

  bool minimized() {
    GdkWindow* gw = gtk_widget_get_window(win_);
    return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }

  void outer_logical_size(int* w, int* h) {
    GdkRectangle r = outer_logical_rect();
    *w = r.width;
    *h = r.height;
  }

  void apply_input_shape() {
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (gw == nullptr) return;
    if (click_through_) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gw, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    w->host_->emit_window_event({w->label_, WindowEventKind::CloseRequested, false});
    return TRUE;  // a window is never closed: its owner decides
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    gtk_window_set_urgency_hint(GTK_WINDOW(w->win_), FALSE);
    w->host_->emit_window_event({w->label_, WindowEventKind::Focused, true});
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    w->host_->emit_window_event({w->label_, WindowEventKind::Unfocused, false});
    return FALSE;
  }
  static void on_realize(GtkWidget*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->apply_input_shape();
  }
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->on_mapped();
    return FALSE;
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
      WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(a);
      if (!is_app_page(webkit_uri_request_get_uri(req))) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
    }
    return FALSE;
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no new windows
  }
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  GtkHost* host_;
  std::string label_;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  bool popup_ = false;
  bool on_top_ = false;
  bool click_through_ = false;
  bool centre_on_map_ = false;
  GtkBorder frame_{0, 0, 0, 0};  // the window manager's frame, once known
};

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto impl = std::make_shared<WebKitReplyImpl>(w->host_, reply, jsc_value_get_context(value));
  impl->self_ = impl;
  // Only our own pages may reach the command channel.
  if (!is_app_page(webkit_web_view_get_uri(w->view_))) {
    impl->reject("command refused: the page is not one of the program's own");
    return TRUE;
  }
  CommandCall call;
  call.window_label = w->label_;
  call.reply = impl;
  if (jsc_value_is_object(value)) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    if (jsc_value_is_string(cmd)) {
      char* s = jsc_value_to_string(cmd);
      call.name = s;
      g_free(s);
    }
    g_object_unref(cmd);
    JSCValue* args = jsc_value_object_get_property(value, "args");
    if (jsc_value_is_object(args) && !jsc_value_is_null(args)) {
      char* j = jsc_value_to_json(args, 0);
      call.args_json = j != nullptr ? j : "{}";
      g_free(j);
    } else {
      call.args_json = "{}";
    }
    g_object_unref(args);
  }
  w->host_->handle_command(w->label_, std::move(call));
  return TRUE;
}

Status GtkWindowImpl::build(const WindowSpec& spec) {
  popup_ = spec.popup;
  on_top_ = spec.always_on_top;
  win_ = gtk_window_new(spec.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  if (win_ == nullptr) return err("failed to create the window");
  GtkWindow* gw = GTK_WINDOW(win_);
  if (spec.title) gtk_window_set_title(gw, spec.title->c_str());
  if (spec.inner_size)
    gtk_window_set_default_size(gw, int(spec.inner_size->width + 0.5),
                                int(spec.inner_size->height + 0.5));
  if (spec.min_inner_size) {
    GdkGeometry g{};
    g.min_width = int(spec.min_inner_size->width + 0.5);
    g.min_height = int(spec.min_inner_size->height + 0.5);
    gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, spec.decorations);
  gtk_window_set_resizable(gw, spec.resizable);
  if (!spec.resizable && spec.inner_size)
    gtk_widget_set_size_request(win_, int(spec.inner_size->width + 0.5),
                                int(spec.inner_size->height + 0.5));
  gtk_window_set_keep_above(gw, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
  if (spec.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (spec.theme && *spec.theme == "light")
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win_);
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win_, v);
    gtk_widget_set_app_paintable(win_, TRUE);
  }

  ucm_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, kChannel, nullptr);
  g_signal_connect(ucm_, "script-message-with-reply-received::tarvo", G_CALLBACK(on_message), this);
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, bridge);
  webkit_user_script_unref(bridge);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_->web_context(),
                                       "user-content-manager", ucm_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The overlay and the perch are large transparent surfaces with simple
  // content; painting them in software keeps their animation frames on time
  // where the GL context would be a software one (no GPU, Xvfb).
  if (spec.popup)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (spec.transparent || spec.background) {
    Rgba c = spec.background.value_or(Rgba{0, 0, 0, 0});
    GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &bg);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));

  g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(win_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(win_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(win_, "map-event", G_CALLBACK(on_map_event), this);
  gtk_widget_add_events(win_, GDK_STRUCTURE_MASK);

  // Realized now, so that the queries and operations work on a window that
  // has never been shown.
  gtk_widget_realize(win_);

  std::string page = spec.page;
  while (!page.empty() && page[0] == '/') page.erase(0, 1);
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/" + page).c_str());
  if (spec.visible) gtk_widget_show_all(win_);
  return Status();
}

struct GtkHost::Tray {
  GtkStatusIcon* icon = nullptr;
  std::vector<MenuItem> items;
  std::function<void(TrayClick)> on_click;
  GtkHost* host = nullptr;
};

GtkHost::GtkHost() : main_thread_(std::this_thread::get_id()) {}

GtkHost::~GtkHost() = default;

void GtkHost::post(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  // Always queued, also from the main thread: a caller that posts while it
  // holds a lock must not run the closure (and take that lock) right there.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool GtkHost::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkHost::set_single_instance(
    std::string identifier, std::function<void(std::vector<std::string>, std::string)> on_second) {
  identifier_ = std::move(identifier);
  on_second_ = std::move(on_second);
}

void GtkHost::set_app_scheme(SchemeHandler pages) { pages_ = std::move(pages); }

void GtkHost::register_scheme(const std::string& name, SchemeHandler handler) {
  schemes_[name] = std::move(handler);
}

std::string GtkHost::scheme_origin(const std::string& name) const {
  std::string_view known = platform::image_scheme_origin(name);
  return known.empty() ? name + "://localhost" : std::string(known);
}

std::string GtkHost::app_origin() const { return std::string(kAppOrigin); }

void GtkHost::set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }

void GtkHost::set_window_event_handler(std::function<void(const WindowEvent&)> h) {
  window_events_ = std::move(h);
}

void GtkHost::set_menu_event_handler(std::function<void(const std::string&)> h) {
  menu_events_ = std::move(h);
}

void GtkHost::handle_command(const std::string&, CommandCall call) {
  std::string name = call.name;
  auto reply = call.reply;
  if (!commands_ || !commands_(std::move(call))) reply->reject(unknown_command_text(name));
}

void GtkHost::emit_window_event(const WindowEvent& e) {
  if (window_events_) window_events_(e);
}

void GtkHost::emit_menu_event(const std::string& id) {
  if (menu_events_) menu_events_(id);
}

SchemeResponse GtkHost::serve(const std::string& scheme, const SchemeRequest& r) {
  if (scheme == kAppScheme) return pages_ ? pages_(r) : SchemeResponse::not_found();
  auto it = schemes_.find(scheme);
  return it != schemes_.end() ? it->second(r) : SchemeResponse::not_found();
}

void GtkHost::ensure_context() {
  if (context_ != nullptr) return;
  // Ephemeral: the pages keep nothing, so the engine writes no website data
  // or cache of its own beside the program's data folder.
  context_ = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  std::vector<std::string> names = {std::string(kAppScheme)};
  for (const auto& [name, _] : schemes_) names.push_back(name);
  for (const std::string& name : names) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, name.c_str());
    auto* binding = new SchemeBinding{this, name};  // lives as long as the process
    webkit_web_context_register_uri_scheme(context_, name.c_str(), on_scheme_request, binding,
                                           nullptr);
  }
}

void GtkHost::listen_for_later_launches() {
  if (guard_.listen_fd() < 0) return;
  GIOChannel* ch = g_io_channel_unix_new(guard_.listen_fd());
  g_io_add_watch(
      ch, G_IO_IN,
      [](GIOChannel*, GIOCondition, gpointer self) -> gboolean {
        auto* h = static_cast<GtkHost*>(self);
        if (auto hand = h->guard_.accept_one(); hand && h->on_second_)
          h->on_second_(std::move(hand->args), std::move(hand->cwd));
        return G_SOURCE_CONTINUE;
      },
      this);
  g_io_channel_unref(ch);
}

static std::vector<std::string> own_arguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

int GtkHost::run(std::function<Status()> setup) {
  if (!identifier_.empty()) {
    char cwd[4096];
    std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    std::string error;
    switch (guard_.acquire(identifier_, own_arguments(), dir, &error)) {
      case SingleInstance::Outcome::HandedOver:
        return 0;
      case SingleInstance::Outcome::Failed:
        fatal(fmt::format("Tarvo: running the application failed: single-instance guard: {}",
                          error));
      case SingleInstance::Outcome::First:
        break;
    }
  }

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* d = std::getenv("DISPLAY");
    fatal(fmt::format("Tarvo: cannot open the X display ({}). Tarvo needs an X11 session.",
                      d != nullptr && *d ? d : "DISPLAY is not set"));
  }
  x11::install_error_handler();
  gtk_ready_ = true;
  apply_default_icon();
  ensure_context();
  listen_for_later_launches();

  post([this, setup = std::move(setup)] {
    Status s = setup();
    if (!s) fatal(fmt::format("Tarvo: setup failed: {}", s.error()));
  });
  gtk_main();
  return exit_status_;
}

void GtkHost::quit(int status) {
  exit_status_ = status;
  if (on_main_thread())
    gtk_main_quit();
  else
    post([] { gtk_main_quit(); });
}

Result<Window*> GtkHost::build_window(const WindowSpec& spec) {
  if (!on_main_thread()) return err("windows are built on the main thread");
  if (window(spec.label) != nullptr)
    return err(fmt::format("a window labelled {} already exists", spec.label));
  ensure_context();
  auto w = std::make_unique<GtkWindowImpl>(this, spec);
  Status s = w->build(spec);
  if (!s) return Error{s.error()};
  Window* out = w.get();
  std::lock_guard<std::mutex> g(windows_mutex_);
  windows_[spec.label] = std::move(w);
  return out;
}

Window* GtkHost::window(const std::string& label) {
  // Any thread may look a window up; windows are never removed.
  std::lock_guard<std::mutex> g(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkHost::set_default_window_icon(const Image& icon) {
  default_icon_ = icon;
  if (gtk_ready_) apply_default_icon();
}

void GtkHost::apply_default_icon() {
  if (GdkPixbuf* pb = pixbuf_from(default_icon_)) {
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
  }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

static GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkHost* host) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& it : items) {
    GtkWidget* mi = it.id.empty() && it.text.empty() ? gtk_separator_menu_item_new()
                                                     : gtk_menu_item_new_with_label(it.text.c_str());
    gtk_widget_set_sensitive(mi, it.enabled);
    if (!it.id.empty()) {
      auto* id = new std::string(it.id);
      g_signal_connect_data(
          mi, "activate",
          G_CALLBACK((+[](GtkMenuItem*, gpointer p) {
            auto* pair = static_cast<std::pair<GtkHost*, std::string>*>(p);
            pair->first->emit_menu_event(pair->second);
          })),
          new std::pair<GtkHost*, std::string>(host, *id),
          [](gpointer p, GClosure*) { delete static_cast<std::pair<GtkHost*, std::string>*>(p); },
          GConnectFlags(0));
      delete id;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  return menu;
}

Status GtkHost::create_tray(const TraySpec& spec, std::function<void(TrayClick)> on_click) {
  GdkPixbuf* pb = pixbuf_from(spec.icon);
  if (pb == nullptr) return err("invalid tray icon image");
  auto t = std::make_unique<Tray>();
  t->icon = gtk_status_icon_new_from_pixbuf(pb);
  g_object_unref(pb);
  if (t->icon == nullptr) return err("failed to create the tray icon");
  t->items = spec.menu;
  t->on_click = std::move(on_click);
  t->host = this;
  gtk_status_icon_set_tooltip_text(t->icon, spec.tooltip.c_str());
  gtk_status_icon_set_visible(t->icon, spec.visible);
  auto button = [](GtkStatusIcon*, GdkEventButton* e, gpointer p) -> gboolean {
    auto* tray = static_cast<Tray*>(p);
    TrayButton b = e->button == 1 ? TrayButton::Left
                   : e->button == 2 ? TrayButton::Middle
                                    : TrayButton::Right;
    TrayButtonState s = e->type == GDK_BUTTON_RELEASE ? TrayButtonState::Up : TrayButtonState::Down;
    if (tray->on_click) tray->on_click({b, s});
    if (b == TrayButton::Right && s == TrayButtonState::Up && !tray->items.empty()) {
      GtkWidget* menu = build_menu(tray->items, tray->host);
      gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(e));
    }
    return FALSE;
  };
  g_signal_connect(t->icon, "button-press-event", G_CALLBACK(+button), t.get());
  g_signal_connect(t->icon, "button-release-event", G_CALLBACK(+button), t.get());
  trays_[spec.id] = std::move(t);
  return Status();
}

Status GtkHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return err(fmt::format("no tray icon {}", id));
  gtk_status_icon_set_tooltip_text(it->second->icon, tooltip.c_str());
  return Status();
}

Status GtkHost::set_tray_visible(const std::string& id, bool visible) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return err(fmt::format("no tray icon {}", id));
  gtk_status_icon_set_visible(it->second->icon, visible);
  return Status();
}

Status GtkHost::set_tray_icon(const std::string& id, const Image& icon) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return err(fmt::format("no tray icon {}", id));
  GdkPixbuf* pb = pixbuf_from(icon);
  if (pb == nullptr) return err("invalid tray icon image");
  gtk_status_icon_set_from_pixbuf(it->second->icon, pb);
  g_object_unref(pb);
  return Status();
}

G_GNUC_END_IGNORE_DEPRECATIONS

Status GtkHost::popup_menu(const std::string& window_label, const std::vector<MenuItem>& items) {
  auto* w = static_cast<GtkWindowImpl*>(window(window_label));
  if (w == nullptr) return err(fmt::format("no window {}", window_label));
  GtkWidget* menu = build_menu(items, this);
  gtk_menu_attach_to_widget(GTK_MENU(menu), w->widget(), nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  return Status();
}

void GtkHost::save_dialog(const SaveDialogSpec& spec,
                          std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      spec.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_current_name(fc, spec.default_name.c_str());
  for (const auto& [name, pattern] : spec.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, name.c_str());
    gtk_file_filter_add_pattern(f, pattern.c_str());
    gtk_file_chooser_add_filter(fc, f);
  }
  auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
  g_signal_connect(dlg, "response",
                   G_CALLBACK((+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* f = static_cast<std::function<void(std::optional<std::string>)>*>(p);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* s = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = s;
                         g_free(s);
                       }
                     }
                     (*f)(path);
                     delete f;
                     g_object_unref(d);
                   })),
                   cb);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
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

std::string GtkHost::local_data_dir() const { return g_get_user_data_dir(); }
std::string GtkHost::roaming_data_dir() const { return g_get_user_config_dir(); }

void GtkHost::spawn_task(std::function<void()> f) {
  try {
    std::thread(std::move(f)).detach();
  } catch (const std::system_error& e) {
    fatal(fmt::format("Tarvo: failed to start a task thread: {}", e.what()));
  }
}

}  // namespace tarvo::platform::linux_backend
