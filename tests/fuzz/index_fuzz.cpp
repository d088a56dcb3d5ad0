// index.json reader: any text parses or is refused with an error, and a
// parsed Coop written back reads as the same records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "coop/index_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::coop;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_coop_index(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty(), "a refused index names its fault");
    return 0;
  }
  std::string written = serialize_coop_index(*parsed);
  auto again = parse_coop_index(written);
  FUZZ_CHECK(again, "the written index reads back");
  FUZZ_CHECK(*again == *parsed, "the written index holds the records that were read");
  return 0;
}
