// Writes every embedded front-end file as the app scheme answers it: the body
// at <dir><key> and the answer's status, content type and headers at
// <dir><key>.answer.json. The page tests serve pages from there.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/assets.h"
#include "app/context.h"

int main(int argc, char** argv) {
  using namespace tarvo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvo_asset_dump <dir>\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  app::AssetTable table = app::embedded_assets();
  app::PageScriptHashes hashes = app::embedded_script_hashes();
  std::string policy = app::content_security_policy();
  for (const auto& [key, stored] : table.files) {
    platform::SchemeResponse r =
        app::serve_asset(table, hashes, policy, platform::SchemeRequest{"tarvo://app" + key, key});
    std::filesystem::path out = dir / key.substr(1);
    std::filesystem::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary) << r.body;
    nlohmann::json answer = {{"status", r.status}, {"contentType", r.content_type}};
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    answer["headers"] = headers;
    std::ofstream(out.string() + ".answer.json") << answer.dump(2);
    if (r.status != 200) {
      std::fprintf(stderr, "tarvo_asset_dump: %s answered %d\n", key.c_str(), r.status);
      return 1;
    }
  }
  return 0;
}
