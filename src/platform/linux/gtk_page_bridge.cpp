// The page bridge: the command API injected into every page, and the
// channel that turns its messages into the host's command calls and answers
// them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/linux/gtk_host_private.h"

namespace tarvo::platform::linux_backend {
namespace {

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

}  // namespace

void GtkWindowImpl::install_bridge() {
  ucm_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, kChannel, nullptr);
  g_signal_connect(ucm_, "script-message-with-reply-received::tarvo", G_CALLBACK(on_message), this);
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, bridge);
  webkit_user_script_unref(bridge);
}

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

}  // namespace tarvo::platform::linux_backend
