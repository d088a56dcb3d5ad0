// A test-only program on the real host: it serves one page under a policy,
// answers two commands and reports what the page saw, then quits.
#include <glib.h>

#include <cstdio>
#include <string>

#include "platform/linux/backend.h"
#include "util/log.h"

namespace {

// Encodes the raw 32-byte digest, not its hex form, because that is what a Content-Security-Policy
// hash source holds; the result is 44 characters long. len goes in as the buffer size and comes
// back as the digest length. GLib allocates b64, so it is copied before it is freed.
std::string sha256_base64(const std::string& text) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(c, digest, &len);
  g_checksum_free(c);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out(b64);
  g_free(b64);
  return out;
}

// The newline after the opening delimiter is part of the text and so of the hash. The calls are
// awaited in turn, and report comes last because its handler ends the program. Each catch keeps
// the type of the thrown value as well as its text.
const char* kScript = R"JS(
(async () => {
  const echoed = await tarvo.invoke('echo', { x: 41, s: 'h\u00e9llo \u2713' });
  let rejected = 'no rejection';
  try { await tarvo.invoke('no_such_command', {}); } catch (e) { rejected = typeof e + ':' + e; }
  let refused = 'no rejection';
  try { await tarvo.invoke('refuse', {}); } catch (e) { refused = typeof e + ':' + e; }
  await tarvo.invoke('report', { echoed, rejected, refused });
})();
)JS";

}  // namespace

// The scheme and command handlers are set before run, whose callback builds the window that loads
// the page. The handlers capture page, csp and host by reference, so these locals must live until
// run returns.
int main() {
  using namespace tarvo;
  using namespace tarvo::platform;
  auto backend = linux_backend::make_backend();
  Host& host = *backend->platform().host;
  std::string page = std::string("<!doctype html><html><body><p>smoke</p><script>") + kScript +
                     "</script></body></html>";
  // The hash covers kScript alone, so the page must put exactly those bytes between the script
  // tags; one added space there would stop the script from running.
  std::string csp = "default-src 'self'; script-src 'sha256-" + sha256_base64(kScript) + "'";
  host.set_app_scheme([&](const SchemeRequest& r) {
    if (r.path != "/smoke.html") return SchemeResponse::not_found();
    SchemeResponse out;
    out.status = 200;
    out.content_type = "text/html";
    out.headers = {{"Content-Security-Policy", csp}};
    out.body = page;
    return out;
  });
  host.set_command_handler([&](CommandCall c) {
    if (c.name == "echo") {
      // args_json is already JSON, so it is spliced in unquoted and comes back nested under
      // "args". The 42 is a constant, not computed from the x of 41 that was sent.
      c.reply->resolve(R"({"x":42,"args":)" + c.args_json + "}");
      return true;
    }
    if (c.name == "refuse") {
      c.reply->reject("snip not found in the Coop");
      return true;
    }
    if (c.name == "report") {
      out_line("SMOKE window={} report={}", c.window_label, c.args_json);
      c.reply->resolve("null");
      host.quit(0);
      return true;
    }
    // The page's no_such_command ends up here, with its reply left untouched by this handler.
    return false;
  });
  int status = host.run([&]() -> Status {
    WindowSpec spec;
    spec.label = "smoke";
    spec.page = "smoke.html";
    spec.title = "Smoke";
    spec.inner_size = LogicalSize{320, 200};
    Result<Window*> w = host.build_window(spec);
    if (!w) return Error{w.error()};
    return Status();
  });
  std::fflush(stdout);
  return status;
}
