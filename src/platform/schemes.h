#pragma once
// The address forms under which pages reach the program: the app scheme that
// serves the embedded pages and the three image schemes. WebKitGTK refuses to
// take over http, so a scheme S is addressed as "S://localhost". The host, the
// page policy and the asset build (which writes these origins into the pages)
// all read this one table.
#include <array>
#include <string_view>

namespace tarvo::platform {

inline constexpr std::string_view kAppScheme = "tarvo";
inline constexpr std::string_view kAppOrigin = "tarvo://app";

struct SchemeOrigin {
  std::string_view scheme;
  std::string_view origin;
};

// In registration order.
inline constexpr std::array<SchemeOrigin, 3> kImageSchemes{{
    {"tarvo-freeze", "tarvo-freeze://localhost"},
    {"tarvo-pen", "tarvo-pen://localhost"},
    {"coop-thumb", "coop-thumb://localhost"},
}};

// The origin of an image scheme; empty for a name that is not one of them.
constexpr std::string_view image_scheme_origin(std::string_view scheme) {
  for (const SchemeOrigin& s : kImageSchemes)
    if (s.scheme == scheme) return s.origin;
  return {};
}

}  // namespace tarvo::platform
