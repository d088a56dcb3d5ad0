// The schemes the pages are served from: the app scheme and the image
// schemes, registered with the web context the views share.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gtk_host_private.h"
#include "platform/schemes.h"

namespace tarvo::platform::linux_backend {
namespace {

constexpr std::string_view kAppScheme = platform::kAppScheme;
constexpr std::string_view kAppOrigin = platform::kAppOrigin;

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

}  // namespace

void GtkHost::set_app_scheme(SchemeHandler pages) {
  pages_ = std::move(pages);
}

void GtkHost::register_scheme(const std::string& name, SchemeHandler handler) {
  schemes_[name] = std::move(handler);
}

std::string GtkHost::scheme_origin(const std::string& name) const {
  std::string_view known = platform::image_scheme_origin(name);
  return known.empty() ? name + "://localhost" : std::string(known);
}

std::string GtkHost::app_origin() const {
  return std::string(kAppOrigin);
}

SchemeResponse GtkHost::serve(const std::string& scheme, const SchemeRequest& r) {
  if (scheme == kAppScheme) return pages_ ? pages_(r) : SchemeResponse::not_found();
  auto it = schemes_.find(scheme);
  return it != schemes_.end() ? it->second(r) : SchemeResponse::not_found();
}

void GtkHost::ensure_context() {
  if (context_ != nullptr) return;
  // The program's pages keep their local storage (the hub's and the pen's
  // choices) in the program's own data folder; the engine writes its data and
  // cache there and nowhere else. A host without an identifier (a test
  // program) keeps nothing.
  std::string base = local_data_dir();
  if (!identifier_.empty() && !base.empty()) {
    std::string root = base + "/" + identifier_ + "/webkit";
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (root + "/data").c_str(),
                                        "base-cache-directory", (root + "/cache").c_str(), nullptr);
    context_ = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
  } else {
    context_ = webkit_web_context_new_ephemeral();
  }
  // The pages come from the program itself: no page cache or memory cache
  // is worth the memory it holds.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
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

}  // namespace tarvo::platform::linux_backend
