#pragma once
// The program's own writes to the clipboard. Every image or text it puts
// there is a capture of the user's screen or selection, so each is marked for
// clipboard managers and history tools to leave alone.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/app.h"
#include "platform/types.h"

namespace tarvo::delivery {

// What a round that could not take the clipboard answers.
inline constexpr const char* kClipboardBusy =
    "the clipboard is busy \u2014 another app is holding it. Try again.";

// Up to five attempts, 50 to 200 ms apart; true when the image is on the
// clipboard, marked. The last failure is printed.
bool set_clipboard_image(app::App& app, uint32_t width, uint32_t height,
                         std::vector<uint8_t> pixels);
bool put_image_on_clipboard(app::App& app, const platform::Image& image);
// The same for an image the caller shares instead of copying.
bool put_shared_image_on_clipboard(app::App& app, std::shared_ptr<const platform::Image> image);

// Marks what the program just wrote. Content it fails to mark stays on the
// clipboard unmarked; nothing is reported.
void exclude_from_clipboard_history(app::App& app);

}  // namespace tarvo::delivery
