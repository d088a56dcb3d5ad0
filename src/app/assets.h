#pragma once
// The front-end files embedded in the executable, and their serving.
#include <map>
#include <string>

#include "platform/host.h"

namespace tarvo::app {

// Path -> stored file. The embedding build step fills it.
struct AssetTable {
  std::map<std::string, std::string> files;
};

// Hashes of each page's one inline script, for the page policy.
struct PageScriptHashes {
  std::map<std::string, std::string> by_page;
};

AssetTable embedded_assets();
PageScriptHashes embedded_script_hashes();

// Answers a request on the app scheme from the table.
platform::SchemeResponse serve_asset(const AssetTable& table, const PageScriptHashes& hashes,
                                     const platform::SchemeRequest& r);

}  // namespace tarvo::app
