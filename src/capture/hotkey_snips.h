#pragma once
// The two snips without freeze or drag: the whole screen and one window. Both
// run on the main thread from the capture to the delivery, hold SNIPPING
// meanwhile, and neither shows the overlay nor flies the courier.
#include <cstdint>
#include <optional>

#include "app/app.h"
#include "platform/types.h"

namespace tarvo::capture {

// From the full-screen hotkey and the perch menu. While the pen editor is
// open the hotkey is the feedback grab instead: the screen with the editor
// on it goes to the clipboard and the Coop.
void snip_full_screen(app::App& app);
// under_cursor: the top-level window under the pointer (the hotkey), else the
// one the user came from (the perch menu).
void snip_window(app::App& app, bool under_cursor);

// Screen pixels, as the window manager reports them.
struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The window's part of a capture of one monitor, in capture pixels; none when
// nothing of it lies on that monitor.
std::optional<platform::Rect> window_rect_in_image(const WindowRect& r, int32_t monitor_x,
                                                   int32_t monitor_y, uint32_t monitor_width,
                                                   uint32_t monitor_height, uint32_t capture_width,
                                                   uint32_t capture_height);

// Pictures are pasted and stored at most this long on their longer side.
inline constexpr uint32_t kSnipSizeLimit = 2200;
// The picture shrunk (triangle filter) so its longer side is at most the
// limit; one within it comes back as it was.
platform::Image downscale_to_limit(platform::Image image);

inline constexpr const char* kFeedbackToastHook =
    "window.__tarvoPenToast && window.__tarvoPenToast('got the whole screen — markup included · "
    "in the Coop + on your clipboard')";
inline constexpr const char* kFeedbackSource = "Tarvo markup";

// What the snips ask of the pen. Tests point it at their own answer.
struct HotkeySnipHooks {
  // Whether the pen holds a caught snip: its markup editor is on screen.
  bool (*pen_editor_open)(app::App&);
};
HotkeySnipHooks& hotkey_snip_hooks();

}  // namespace tarvo::capture
