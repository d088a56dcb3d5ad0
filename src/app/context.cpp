#include "app/context.h"

namespace tarvo::app {

Result<AppContext> build_app_context(AssetTable assets, PageScriptHashes hashes) {
  AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.assets = std::move(assets);
  c.hashes = std::move(hashes);
  return c;
}

}  // namespace tarvo::app
