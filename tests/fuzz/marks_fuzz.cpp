// Marks from the page: decoded, then drawn onto a small snip. Whatever the
// numbers (huge, negative, non-finite), drawing stays inside the image and
// ends in bounded time; the run's per-input timeout catches a loop without end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "pen/marks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::pen;
  if (size == 0) return 0;
  // The first byte picks the snip's size, so both the 1.5 and the larger
  // brush scales are reached.
  const uint32_t w = 1 + data[0] % 64, h = 1 + (data[0] / 64) * 16;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto marks = decode_marks(text);
  if (!marks) return 0;
  if (marks->size() > kMaxMarks) return 0;
  tarvo::platform::Image img;
  img.width = w;
  img.height = h;
  img.rgba.assign(size_t(w) * h * 4, 128);
  render_marks(img, *marks);
  FUZZ_CHECK(img.rgba.size() == size_t(w) * h * 4, "drawing keeps the image's size");
  return 0;
}
