#pragma once
// The application context: who the program is, and what its pages are served
// with. Built once per process on a thread of its own, read-only afterwards.
#include <string>

#include "app/assets.h"
#include "platform/types.h"

namespace tarvo::app {

inline constexpr const char* kProductName = "Tarvo";
inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* kIdentifier = "com.tarvo.desktop";

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The configured policy; each page answer adds its hashes and nonces.
  std::string content_security_policy;
  platform::Image default_window_icon;  // 32×32 RGBA
  AssetTable assets;
  PageScriptHashes hashes;
};

// The configured policy. The image-scheme origins are the platform's forms.
// Pages reach commands through the host's message bridge, which is no
// network connection, so connect-src admits nothing.
std::string content_security_policy();

// The 32×32 icon of windows that set none.
platform::Image default_window_icon();

Result<AppContext> build_app_context(AssetTable assets, PageScriptHashes hashes);

}  // namespace tarvo::app
