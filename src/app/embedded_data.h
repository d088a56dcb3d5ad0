#pragma once
// What the asset build step generates: the compressed files in one blob, the
// key of each, the page-script hashes and the default window icon.
#include <cstddef>
#include <cstdint>

namespace tarvo::app::embedded {

struct File {
  const char* key;  // "/coop.html"
  size_t offset;    // into blob()
  size_t size;
};

struct Hash {
  const char* page;
  const char* source;  // "'sha256-…'"
};

extern const File kFiles[];
extern const size_t kFileCount;
extern const Hash kHashes[];
extern const size_t kHashCount;
const unsigned char* blob();

// 32×32 RGBA, or nullptr when the build had no icon file.
extern const uint8_t* const kIcon32;

}  // namespace tarvo::app::embedded
