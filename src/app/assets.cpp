/*
 * Turns the compressed files inside the executable into answers on the app scheme. A request's
 * path is percent-decoded and matched against a few candidate keys, and the first file that
 * decompresses is sent with a type taken from its extension. For an HTML page, fresh nonces are
 * written into the text, and the same nonces go with the page's script hashes into its
 * Content-Security-Policy header, so body and header must be made together. Nothing is cached
 * here: each answer decompresses its file again. Embedded images are read through the same table
 * and decompressor.
 */
#include "app/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/embedded_data.h"
#include "util/log.h"
#include "util/png.h"

namespace tarvo::app {

AssetTable embedded_assets() {
  AssetTable t;
  const char* base = reinterpret_cast<const char*>(embedded::blob());
  for (size_t i = 0; i < embedded::kFileCount; ++i) {
    const embedded::File& f = embedded::kFiles[i];
    // Only views are stored, so building the table copies no file contents. If a key came twice,
    // emplace would keep the first.
    t.files.emplace(f.key, std::string_view(base + f.offset, f.size));
  }
  return t;
}

// A page with several inline scripts has several rows, which are gathered under its key in table
// order. every_page stays empty here.
PageScriptHashes embedded_script_hashes() {
  PageScriptHashes h;
  for (size_t i = 0; i < embedded::kHashCount; ++i)
    h.by_page[embedded::kHashes[i].page].push_back(embedded::kHashes[i].source);
  return h;
}

// The decoder has all the input from the start, so the loop goes on only while it asks for more
// output room. A request for more input means the stream is cut short, and that, like an empty
// value, gives nothing.
std::optional<std::string> decompress(std::string_view stored) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) return std::nullopt;
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  size_t avail_in = stored.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t chunk[65536];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = chunk;
    size_t avail_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is what the decoder left unused, so the difference is what it wrote in this round;
    // the last chunk is usually partial.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
  }
  BrotliDecoderDestroyInstance(s);
  // Input left over after the stream's end counts as a damaged value too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// Looks up the exact key, without the fallbacks that serve_asset tries. The table is rebuilt at
// each call, and the error text tells a missing file from a damaged stream and from a bad PNG.
Result<platform::Image> embedded_image(std::string_view path) {
  AssetTable assets = embedded_assets();
  auto it = assets.files.find(path);
  if (it == assets.files.end()) return err(fmt::format("{} is not in the program", path));
  auto bytes = decompress(it->second);
  if (!bytes) return err(fmt::format("{} is not a valid stored file", path));
  auto img = png::decode_rgba(*bytes);
  if (!img) return err(fmt::format("{}: {}", path, img.error()));
  return img;
}

std::string percent_decode(std::string_view path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must be present and valid, or the '%' is copied as it stands: "%20" becomes a
    // space (2 * 16 + 0 = 32), while "%4" and "%zz" stay. Decoded text is not scanned again, so
    // "%2541" gives "%41".
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      out.push_back(char(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

// Compares the end of the path, case included: "/a.png" is image/png, but "/a.PNG" falls through
// to the general binary type.
std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},   {".css", "text/css"},      {".png", "image/png"},
      {".gif", "image/gif"},    {".woff2", "font/woff2"},  {".txt", "text/plain"},
      {".md", "text/markdown"}, {".svg", "image/svg+xml"}, {".js", "text/javascript"},
  };
  for (const auto& [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext)
      return std::string(type);
  return "application/octet-stream";
}

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at spaces, tabs and newlines; a run of them counts as one break, so no empty word comes
// out.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\n') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

void add_sources(std::vector<Directive>& ds, std::string_view name,
                 const std::vector<std::string>& extra) {
  // With nothing to add, the directive must stay as configured: going on would create it, or put
  // 'self' into it.
  if (extra.empty()) return;
  auto it = std::find_if(ds.begin(), ds.end(), [&](const Directive& d) { return d.name == name; });
  // Inserting may move the vector's storage, so the iterator is taken anew from insert.
  if (it == ds.end()) it = ds.insert(ds.end(), Directive{std::string(name), {}});
  // A directive that gets an addition keeps admitting the program's own files.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  for (const std::string& s : extra) it->sources.push_back(s);
}

}  // namespace

// Splits the policy into directives, adds the sources and joins it again in the same order. With
// no hashes, the nonce 7 and the policy "default-src 'self'", the result is "default-src 'self';
// style-src 'self' 'nonce-7'".
std::string page_policy(std::string_view policy, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& nonces) {
  std::vector<Directive> ds;
  size_t i = 0;
  while (i <= policy.size()) {
    size_t end = policy.find(';', i);
    // The last directive needs no semicolon. Setting i to end + 1 then takes it past the size,
    // which ends the loop; empty pieces are dropped.
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> w = words(policy.substr(i, end - i));
    if (!w.empty()) ds.push_back({w[0], std::vector<std::string>(w.begin() + 1, w.end())});
    i = end + 1;
  }
  std::vector<std::string> nonce_sources;
  for (const std::string& n : nonces) nonce_sources.push_back(fmt::format("'nonce-{}'", n));
  add_sources(ds, "script-src", script_hashes);
  add_sources(ds, "style-src", nonce_sources);
  std::string out;
  for (const Directive& d : ds) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

std::string fresh_nonce() {
  uint64_t n = 0;
  size_t got = 0;
  auto* p = reinterpret_cast<unsigned char*>(&n);
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop fills
  // the number from where it stopped.
  while (got < sizeof n) {
    ssize_t r = getrandom(p + got, sizeof n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without a random source no page can be served safely.
      fatal(fmt::format("Tarvo: the system's random source failed: {}", std::strerror(errno)));
    }
    got += size_t(r);
  }
  return std::to_string(n);
}

platform::SchemeResponse serve_asset(const AssetTable& table, const PageScriptHashes& hashes,
                                     std::string_view policy, const platform::SchemeRequest& r) {
  std::string_view raw = r.path;
  // "/" becomes an empty path, which reaches "/index.html" through the third candidate. The slash
  // is cut before decoding, so an encoded one at the end stays.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);

  // Tried in order: "/coop" finds "/coop.html" if there is no file "/coop". A path that matches
  // nothing gets the index page with status 200; not_found is left for when that page is missing
  // or damaged too.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    auto it = table.files.find(key);
    if (it == table.files.end()) continue;
    std::optional<std::string> body = decompress(it->second);
    if (!body) continue;  // a damaged value counts as missing

    platform::SchemeResponse out;
    out.status = 200;
    out.content_type = content_type_for(key);
    if (out.content_type == "text/html") {
      std::vector<std::string> nonces;
      std::string text;
      text.reserve(body->size());
      size_t i = 0;
      // Each placeholder gets a nonce of its own. The search runs over the original body and
      // resumes after the placeholder, so inserted text is never searched.
      while (true) {
        size_t at = body->find(kStyleNoncePlaceholder, i);
        if (at == std::string::npos) break;
        nonces.push_back(fresh_nonce());
        text.append(*body, i, at - i);
        text.append(nonces.back());
        i = at + kStyleNoncePlaceholder.size();
      }
      text.append(*body, i, std::string::npos);
      std::vector<std::string> scripts = hashes.every_page;
      // Looked up by the key that matched, not by the requested path, so "/coop" gets the hashes
      // of "/coop.html".
      if (auto h = hashes.by_page.find(key); h != hashes.by_page.end())
        scripts.insert(scripts.end(), h->second.begin(), h->second.end());
      out.headers.emplace_back("Content-Security-Policy", page_policy(policy, scripts, nonces));
      out.body = std::move(text);
    } else {
      out.body = std::move(*body);
    }
    return out;
  }
  return platform::SchemeResponse::not_found();
}

}  // namespace tarvo::app
