// The web view inside a GTK host window: its engine settings, the pages it
// may show and the scripts the host runs in it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/gtk_host_private.h"
#include "platform/linux/gtk_scale.h"
#include "platform/schemes.h"

namespace tarvo::platform::linux_backend {

bool is_app_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string u(uri);
  std::string prefix = std::string(platform::kAppOrigin) + "/";
  return u.rfind(prefix, 0) == 0;
}

void GtkWindowImpl::build_view(const WindowSpec& window_spec) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Every page paints in software. Its first paint after a show came in
  // 40-70 ms here, against 0.9-1.7 s with accelerated compositing, whose GL
  // context is a software one without a GPU (Xvfb); the large transparent
  // overlay also keeps its animation frames on time this way.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Every view after the first is related to it, so that all of them share
  // one web process (each process of its own costs about 40 MB). Each keeps
  // its own content manager, which carries its page bridge, and its own
  // settings: the related-view constructor would copy the first view's.
  if (WebKitWebView* first = host_->first_view())
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                     "user-content-manager", ucm_, "settings", settings, nullptr));
  else
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_->web_context(),
                                     "user-content-manager", ucm_, "settings", settings, nullptr));
  g_object_unref(settings);
  host_->note_view(view_);
  follow_scale(view_);
  if (window_spec.transparent || window_spec.background) {
    Rgba c = window_spec.background.value_or(Rgba{0, 0, 0, 0});
    GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &bg);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "run-color-chooser", G_CALLBACK(on_run_color_chooser), this);
  watch_menu_button();
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
}

void GtkWindowImpl::load_page(const std::string& spec_page) {
  std::string page = spec_page;
  while (!page.empty() && page[0] == '/') page.erase(0, 1);
  webkit_web_view_load_uri(view_, (std::string(platform::kAppOrigin) + "/" + page).c_str());
}

Status GtkWindowImpl::eval(const std::string& script) {
  return page_op([this, script] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return Status();
  });
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d,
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

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (e == WEBKIT_LOAD_FINISHED)
    w->host_->emit_window_event({w->label_, WindowEventKind::PageLoaded, false});
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no new windows
}

}  // namespace tarvo::platform::linux_backend
