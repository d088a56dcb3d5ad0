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

// Ctrl+V and Ctrl+C. Ctrl is released even when the letter fails.
Status send_paste_keys(app::App& app);
Status send_copy_keys(app::App& app);
// Ctrl+Shift+C, a terminal's copy: there Ctrl+C interrupts the running program.
Status send_terminal_copy_keys(app::App& app);

// Types the text once no modifier, Ctrl included, is held; gives up after 3 s.
Status type_text(app::App& app, const std::string& text);

}  // namespace tarvo::delivery
