#pragma once
// Acting on another application's window: giving it the foreground back,
// waiting for the user's modifier keys and for a field to settle, and the
// synthetic Ctrl+V, Ctrl+C and typed text.
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "delivery/classify.h"
#include "platform/types.h"
#include "util/result.h"

namespace tarvo::delivery {

// Held for a whole typing, so two typings never interleave.
std::mutex& type_lock();

// Makes the window the foreground one, and checks 120 ms later that it still is.
Status restore_origin_focus(app::App& app, std::optional<platform::WindowId> window);

// Until Alt, Shift and Super are up, at most 1.2 s. Ctrl is not waited for.
void wait_modifiers_released(app::App& app);

// Re-reads a code field until it has lasted 300 ms and no text field until it
// has lasted 600 ms; a text field or a terminal answers at once.
FocusReading wait_focus_settled(app::App& app);

// Ctrl+V and Ctrl+C. Ctrl is released even when the letter fails. Modifiers
// the user still holds after the wait are let go of for the chord and pressed
// again after it; one that cannot be let go of fails the chord unsent.
Status send_paste_keys(app::App& app);
Status send_copy_keys(app::App& app);

// Types the text once no modifier, Ctrl included, is held; gives up after 3 s.
// A CRLF pair is typed as one line break.
Status type_text(app::App& app, const std::string& text);

// The window that has the keys: the foreground one, or the last outside one
// while one of ours is in front or none reads as the foreground (our overlay
// holding the keyboard).
std::optional<platform::WindowId> keyboard_window(app::App& app);

// A text round into a window: a terminal gets it through its own paste key
// (Shift+Insert) from the clipboard and the primary selection, never typed,
// so no line runs as a command; anything else has it typed.
Status deliver_text(app::App& app, std::optional<platform::WindowId> into, const std::string& text);

}  // namespace tarvo::delivery
