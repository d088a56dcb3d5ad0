#pragma once
// The front-end files embedded in the executable, and their serving on the
// app scheme.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace tarvo::app {

// Each page's style elements carry nonce="<this>" from the build; every
// answer replaces it with fresh nonces.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARVO_STYLE_NONCE__";

// Path ("/coop.html") -> the file's bytes as one Brotli stream. The values
// point into the executable's data (or at storage the caller keeps alive).
struct AssetTable {
  std::map<std::string, std::string_view, std::less<>> files;
};

// Hash sources ("'sha256-…'") of each page's inline scripts, and of those
// that apply to every page (none).
struct PageScriptHashes {
  std::map<std::string, std::vector<std::string>, std::less<>> by_page;
  std::vector<std::string> every_page;
};

AssetTable embedded_assets();
PageScriptHashes embedded_script_hashes();

// The whole file, or nothing when the stream is not valid Brotli.
std::optional<std::string> decompress(std::string_view stored);

// An embedded PNG ("/mascot/roost.png") as RGBA, or why it is not one.
Result<platform::Image> embedded_image(std::string_view path);

std::string percent_decode(std::string_view path);
std::string content_type_for(std::string_view path);

// The configured policy with the page's script hashes added to script-src and
// "'nonce-N'" for each nonce added to style-src.
std::string page_policy(std::string_view policy, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& nonces);

// A random 64-bit number from the system's cryptographic source, in decimal.
std::string fresh_nonce();

// Answers a request on the app scheme: the path's fallbacks, the decompressed
// file, its content type, and for a page the policy with fresh nonces.
platform::SchemeResponse serve_asset(const AssetTable& table, const PageScriptHashes& hashes,
                                     std::string_view policy, const platform::SchemeRequest& r);

}  // namespace tarvo::app
