// events.jsonl: one line parses or is refused; a parsed event written as a
// line reads back the same; the whole-log reader skips what does not parse
// and reads a line as the single-line parser does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "coop/events.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::coop;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto e = parse_capture_event(text);
  if (e) {
    auto again = parse_capture_event(capture_event_json(*e));
    FUZZ_CHECK(again, "a written event line reads back");
    FUZZ_CHECK(*again == *e, "a written event line is the event that was read");
  }
  if (text.find('\n') == std::string_view::npos) {
    auto read = read_capture_events(text);
    FUZZ_CHECK(read.size() == (e && !text.empty() ? 1u : 0u), "one line reads as it parses");
    FUZZ_CHECK(read.empty() || read[0] == *e, "one line reads as the event it parses to");
  }
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(read_capture_events(text).size() <= lines, "no more events than lines");
  return 0;
}
