#include "delivery/clipboard.h"

#include "platform/platform.h"
#include "util/log.h"

namespace tarvo::delivery {
namespace {

constexpr int kWriteAttempts = 5;
constexpr uint64_t kWriteBackoffMs = 50;
constexpr int kMarkAttempts = 5;
constexpr uint64_t kMarkBackoffMs = 20;
// How long one attempt waits for the clipboard's own thread to take the
// clipboard. With another client grabbing the X server for 100 ms at a time
// an attempt took up to about 100 ms (bench/clipboard_load); this leaves four
// times that. One still queued then is called off for good, one under way is
// waited for.
constexpr uint64_t kAttemptAnswerMs = 400;

}  // namespace

bool set_clipboard_image(app::App& app, uint32_t width, uint32_t height,
                         std::vector<uint8_t> pixels) {
  auto img = std::make_shared<platform::Image>();
  img->width = width;
  img->height = height;
  img->rgba = std::move(pixels);
  return put_shared_image_on_clipboard(app, std::move(img));
}

bool put_image_on_clipboard(app::App& app, const platform::Image& image) {
  return set_clipboard_image(app, image.width, image.height, image.rgba);
}

bool put_shared_image_on_clipboard(app::App& app, std::shared_ptr<const platform::Image> img) {
  platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
  for (int n = 1;; ++n) {
    // The write itself offers the markers, so no clipboard manager sees the
    // content unmarked even for a moment.
    Status s = clip.set_image(img, true, kAttemptAnswerMs);
    if (s) {
      exclude_from_clipboard_history(app);
      return true;
    }
    if (n == kWriteAttempts) {
      err_line("clipboard write failed after retries: {}", s.error());
      return false;
    }
    app.clock().sleep_ms(kWriteBackoffMs * uint64_t(n));
  }
}

void exclude_from_clipboard_history(app::App& app) {
  platform::Clipboard& clip = platform::need(app.platform().clipboard, "clipboard");
  for (int n = 1; n <= kMarkAttempts; ++n) {
    if (clip.mark_private(kAttemptAnswerMs)) return;
    app.clock().sleep_ms(kMarkBackoffMs * uint64_t(n));
  }
}

}  // namespace tarvo::delivery
