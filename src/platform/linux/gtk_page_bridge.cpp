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

// The page script and the signal details in install_bridge spell the channel names out again, so a
// name changed here must change in all three places or its messages are never delivered.
constexpr const char* kChannel = "tarvo";
// Carries no command: only the page's word that its first frame is out.
constexpr const char* kPaintedChannel = "tarvoPainted";
constexpr const char* kRenewChannel = "tarvoRenew";

// The page's command API. Injected by the host, so it runs under no page
// policy and needs no hash.
constexpr const char* kBridgeScript = R"JS(
(function () {
  // Answers come as JSON text and are parsed here: a value built natively
  // loses its key order on the way. Integers past 2^53 (128-bit counts and
  // times) become BigInt, so they arrive whole.
  const bigInteger = (source) => /^-?\d+$/.test(source) && !Number.isSafeInteger(Number(source));
  let withSource = false;
  try {
    JSON.parse('1', (k, v, c) => { withSource = c !== undefined && c.source === '1'; return v; });
  } catch (e) { withSource = false; }
  const marker = '\u0000tarvo-bigint:';
  // Without the parser's source text: big integer literals are quoted with a
  // marker first, outside strings only, and turned into BigInt after.
  const quoteBig = (text) => {
    let out = '', i = 0, start = 0;
    while (i < text.length) {
      const c = text[i];
      if (c === '"') {
        for (++i; i < text.length && text[i] !== '"'; ++i) if (text[i] === '\\') ++i;
        ++i;
      } else if (c === '-' || (c >= '0' && c <= '9')) {
        let j = i + 1;
        while (j < text.length && /[0-9eE.+-]/.test(text[j])) ++j;
        const lit = text.slice(i, j);
        if (bigInteger(lit)) { out += text.slice(start, i) + JSON.stringify(marker + lit); start = j; }
        i = j;
      } else {
        ++i;
      }
    }
    return out + text.slice(start);
  };
  const parse = (text) => {
    if (typeof text !== 'string') return text;
    // No run of 16 digits, no integer past 2^53: the plain parser, which is
    // many times quicker on a long list than either road below.
    if (!/\d{16}/.test(text)) return JSON.parse(text);
    if (withSource)
      return JSON.parse(text, (k, v, c) =>
        typeof v === 'number' && c !== undefined && bigInteger(c.source) ? BigInt(c.source) : v);
    return JSON.parse(quoteBig(text), (k, v) =>
      typeof v === 'string' && v.startsWith(marker) ? BigInt(v.slice(marker.length)) : v);
  };
  // Arguments nested past this never reach the host whole (the message is
  // dropped on the way and the call would never settle): refused here.
  const MAX_DEPTH = 256;
  const tooDeep = (root) => {
    const seen = new Set();
    const stack = [[root, 0]];
    while (stack.length) {
      const [v, d] = stack.pop();
      if (v === null || typeof v !== 'object' || seen.has(v)) continue;
      if (d >= MAX_DEPTH) return true;
      seen.add(v);
      for (const k of Object.keys(v)) stack.push([v[k], d + 1]);
    }
    return false;
  };
  // A rejection reaches the page as the plain error text.
  const post = (cmd, args) => {
    if (tooDeep(args))
      return Promise.reject(`invalid args for command \`${String(cmd)}\`: nested too deep`);
    return window.webkit.messageHandlers.tarvo
      .postMessage({ cmd: String(cmd), args: args ?? {} })
      .then(parse, (e) => { throw e instanceof Error ? e.message : e; });
  };
  Object.defineProperty(window, 'tarvo', {
    // renew: the page has stopped painting something; the host gives it a
    // fresh picture, since a transparent page's old pixels would stay.
    value: Object.freeze({
      invoke: post,
      renew: () => window.webkit.messageHandlers.tarvoRenew.postMessage(0),
    }),
    writable: false,
    configurable: false,
  });
  // The host keeps a window out of sight until its page has painted. A page
  // paints only while visible: tell the host once a frame of the loaded page
  // is out, at load and each time the page becomes visible again.
  const sayPainted = () => {
    if (document.readyState !== 'complete' || document.visibilityState !== 'visible') return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => window.webkit.messageHandlers.tarvoPainted.postMessage(0)));
  };
  window.addEventListener('load', sayPainted);
  document.addEventListener('visibilitychange', sayPainted);
})();
)JS";

// The answer to one command, shared by whoever holds the CommandCall. It may be given or dropped
// on any thread, while the WebKit calls themselves are made on the main thread.
class WebKitReplyImpl : public Reply {
 public:
  // WebKit lends the reply and the context for the length of the signal. The references taken here
  // let a command answer after on_message has returned; the destructor gives both back.
  WebKitReplyImpl(GtkHost* host, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : host_(host),
        reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~WebKitReplyImpl() override {
    // Unanswered replies must still be released on the main thread.
    WebKitScriptMessageReply* r = reply_;
    JSCContext* c = ctx_;
    // Takes copies of the pointers, not this: a posted release runs when the object is already
    // gone.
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
      // The text itself: the page's invoke parses it (see kBridgeScript).
      GBytes* bytes = g_bytes_new(json.data(), json.size());
      // Built from bytes with their length, so the text is not cut at a null byte as a C string
      // would be.
      JSCValue* v = jsc_value_new_string_from_bytes(ctx_, bytes);
      g_bytes_unref(bytes);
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
    // The exchange tests and sets in one step, so of two threads answering at once just one goes
    // on. After a resolve, a reject finds true here and does nothing.
    if (answered_.exchange(true)) return;
    if (host_->on_main_thread()) {
      f();
      return;
    }
    // Keep this reply alive until the main thread has answered.
    auto keep = self_.lock();
    // f holds a bare this, so keep must travel with it. Otherwise the last owner could let go
    // before the main thread runs f, and f would work on a destroyed reply.
    host_->post([f, keep] { f(); });
  }

 public:
  // Weak, since an owning pointer to itself would keep the reply alive for good. on_message sets
  // it straight after construction; left empty, lock() would yield null and a posted answer would
  // keep nothing alive.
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
  webkit_user_content_manager_register_script_message_handler(ucm_, kPaintedChannel);
  g_signal_connect_swapped(ucm_, "script-message-received::tarvoPainted",
                           G_CALLBACK(+[](GtkWindowImpl* w) { w->on_page_painted(); }), this);
  webkit_user_content_manager_register_script_message_handler(ucm_, kRenewChannel);
  g_signal_connect_swapped(ucm_, "script-message-received::tarvoRenew",
                           G_CALLBACK(+[](GtkWindowImpl* w) { w->renew_soon(); }), this);
  // Injected at document start, so window.tarvo exists before the page's own scripts run, and only
  // in the top frame, so embedded frames get no tarvo object. The null lists exclude no address;
  // which pages may give commands is settled in on_message.
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, bridge);
  webkit_user_script_unref(bridge);
}

// Takes one { cmd, args } message from the script's post to the host. TRUE tells WebKit that the
// reply is dealt with here, now or later, so it is returned on the refusals too.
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
  // A message that is no object still goes on to the host, with no name or arguments filled in.
  if (jsc_value_is_object(value)) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    if (jsc_value_is_string(cmd)) {
      char* s = jsc_value_to_string(cmd);
      call.name = s;
      g_free(s);
    }
    g_object_unref(cmd);
    JSCValue* args = jsc_value_object_get_property(value, "args");
    // The script has already turned missing or null args into {}. A bare value such as 5 gets past
    // it, is no object, and becomes "{}" here; an array counts as an object and goes on as a JSON
    // array.
    if (jsc_value_is_object(args) && !jsc_value_is_null(args)) {
      char* j = jsc_value_to_json(args, 0);
      // Null when the value has no JSON form, as with an object that contains itself. The
      // exception this leaves on the context is cleared so that it does not linger there after the
      // refusal.
      if (j == nullptr) {
        g_object_unref(args);
        jsc_context_clear_exception(jsc_value_get_context(value));
        impl->reject("invalid args for command: they cannot be read as JSON");
        return TRUE;
      }
      call.args_json = j;
      g_free(j);
    } else {
      call.args_json = "{}";
    }
    g_object_unref(args);
  }
  w->host_->handle_command(w->label_, std::move(call));
  return TRUE;
}

// A renewal still waiting for its paint takes the next one after it: a
// change the page makes meanwhile must get its own fresh picture.
void GtkWindowImpl::renew_soon() {
  // Tries at once; when that fails, a timer tries every 30 ms until it succeeds. While
  // renew_retry_ is set no second timer starts: three requests made during one wait are all met by
  // the next renewal that succeeds.
  if (renew_picture() || renew_retry_ != 0) return;
  renew_retry_ = g_timeout_add(
      30,
      [](gpointer p) -> gboolean {
        auto* w = static_cast<GtkWindowImpl*>(p);
        if (!w->renew_picture()) return G_SOURCE_CONTINUE;
        // Cleared as the source ends: a stale id would keep later retries from starting, and the
        // window's destructor would try to remove a source that no longer exists.
        w->renew_retry_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace tarvo::platform::linux_backend
