#include "coop/thumb_scheme.h"

#include "coop/file_io.h"
#include "coop/index_file.h"
#include "coop/lookups.h"
#include "coop/snip_files.h"

namespace tarvo::coop {

// The path is only ever an id to look up: it is never joined into a file path,
// and the file served is the one the Coop recorded, inside its own folder.
platform::SchemeResponse serve_coop_thumb(app::App& app, const platform::SchemeRequest& r) {
  std::string path = r.path.empty() ? "/" : r.path;
  path = path.substr(0, path.find_first_of("?#"));
  size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return platform::SchemeResponse::not_found();
  std::string id = path.substr(start);

  std::optional<std::string> file = thumb_path_for(app, id);
  if (!file) return platform::SchemeResponse::not_found();
  Result<fs::path> root = coop_root(app);
  std::string body;
  if (!root || read_snip_file(*root, *file, body) != ReadStatus::Ok)
    return platform::SchemeResponse::not_found();

  platform::SchemeResponse out;
  out.status = 200;
  out.content_type = "image/png";
  out.headers = {{"Cache-Control", "no-store"}};
  out.body = std::move(body);
  return out;
}

}  // namespace tarvo::coop
