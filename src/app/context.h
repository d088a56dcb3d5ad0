#pragma once
// The application context: who the program is, and what its pages are served
// with. Built once per process on a thread of its own.
#include <string>

#include "app/assets.h"

namespace tarvo::app {

inline constexpr const char* kProductName = "Tarvo";
inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* kIdentifier = "com.tarvo.desktop";

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  AssetTable assets;
  PageScriptHashes hashes;
};

Result<AppContext> build_app_context(AssetTable assets, PageScriptHashes hashes);

}  // namespace tarvo::app
