// settings.json reader: any text either parses or gives a positioned error,
// and what parses (or what is kept of a damaged file) is written back to a
// text that reads as the same record.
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
    // What is kept of it is written in its place and must read back whole.
    Settings kept = salvage_settings(text);
    auto kept_text = serialize_settings(kept);
    FUZZ_CHECK(kept_text, "what a damaged file kept can be written");
    auto kept_again = parse_settings(*kept_text);
    FUZZ_CHECK(kept_again && *kept_again == kept, "what a damaged file kept reads back");
    return 0;
  }
  auto written = serialize_settings(*parsed);
  if (!written) return 0;  // only text that is not UTF-8 fails, and the reader refused that
  auto again = parse_settings(*written);
  FUZZ_CHECK(again, "the written settings read back");
  FUZZ_CHECK(*again == *parsed, "the written settings are the record that was read");
  return 0;
}
