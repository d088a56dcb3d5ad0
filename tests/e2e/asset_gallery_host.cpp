// A test-only program on the real host: it shows the gallery page with every
// mascot slot, the icons and the font, prints what the page measured, and
// keeps the window up until it is told to stop, so that a screenshot can be
// taken. The gallery runs under the program's policy, and everything it loads
// but the icons comes from the embedded table, as the program serves it.
#include <glib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/assets.h"
#include "app/context.h"
#include "platform/linux/backend.h"
#include "util/log.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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

}  // namespace

int main() {
  using namespace tarvo;
  using namespace tarvo::platform;
  const std::string root = TARVO_SOURCE_DIR;
  const std::string page = read_file(root + "/tests/e2e/gallery/gallery.html");
  if (page.empty()) fatal("gallery page missing under " + root);
  std::smatch script;
  if (!std::regex_search(page, script, std::regex(R"(<script>([\s\S]*?)</script>)")))
    fatal("gallery page has no inline script");
  const std::string csp = app::page_policy(
      app::content_security_policy(), {"'sha256-" + sha256_base64(script[1]) + "'"}, {"gallery"});
  const app::AssetTable table = app::embedded_assets();
  const app::PageScriptHashes hashes = app::embedded_script_hashes();

  auto backend = linux_backend::make_backend();
  Host& host = *backend->platform().host;
  host.set_app_scheme([&](const SchemeRequest& r) {
    if (r.path != "/gallery.html" && !r.path.starts_with("/test-icons/"))
      return app::serve_asset(table, hashes, app::content_security_policy(), r);
    SchemeResponse out;
    if (r.path == "/gallery.html") {
      out.body = page;
      out.content_type = "text/html";
      out.headers = {{"Content-Security-Policy", csp}};
    } else if (r.path.find("..") == std::string::npos) {
      out.body = read_file(root + "/icons/" + r.path.substr(12));
      out.content_type = "image/png";
    }
    if (out.body.empty()) return SchemeResponse::not_found();
    out.status = 200;
    return out;
  });
  host.set_command_handler([&](CommandCall c) {
    if (c.name != "report") return false;
    out_line("GALLERY {}", c.args_json);
    std::fflush(stdout);
    c.reply->resolve("null");
    return true;
  });
  return host.run([&]() -> Status {
    WindowSpec spec;
    spec.label = "gallery";
    spec.page = "gallery.html";
    spec.title = "Asset gallery";
    spec.inner_size = LogicalSize{1880, 1000};
    spec.centred = true;
    Result<Window*> w = host.build_window(spec);
    if (!w) return Error{w.error()};
    return Status();
  });
}
