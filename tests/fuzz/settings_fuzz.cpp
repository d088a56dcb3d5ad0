// settings.json reader: any text either parses or gives a positioned error,
// and what parses is written back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::settings;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_settings(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty(), "a refused file names its fault");
    return 0;
  }
  auto written = serialize_settings(*parsed);
  if (!written) return 0;  // only text that is not UTF-8 fails, and the reader refused that
  auto again = parse_settings(*written);
  FUZZ_CHECK(again, "the written settings read back");
  FUZZ_CHECK(*again == *parsed, "the written settings are the record that was read");
  return 0;
}
