#include "app/assets.h"

namespace tarvo::app {

// No front-end files are embedded yet: every page path is not found.
AssetTable embedded_assets() { return {}; }
PageScriptHashes embedded_script_hashes() { return {}; }

platform::SchemeResponse serve_asset(const AssetTable& table, const PageScriptHashes&,
                                     const platform::SchemeRequest& r) {
  auto it = table.files.find(r.path);
  if (it == table.files.end()) return platform::SchemeResponse::not_found();
  platform::SchemeResponse out;
  out.status = 200;
  out.body = it->second;
  return out;
}

}  // namespace tarvo::app
