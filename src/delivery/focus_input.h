#pragma once
// Acting on another application's window: giving it the foreground back,
// waiting for the user's modifier keys and for a field to settle, and the
// synthetic Ctrl+V, Ctrl+C and typed text.
#include <functional>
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

// What a paste chord answers when the clipboard is no longer this program's
// write, even after writing it once more.
inline constexpr const char* kClipboardTaken =
    "another program took the clipboard before the paste";

// Ctrl+V for what this program just wrote, sent only while the clipboard
// still holds that write: when another program took it meanwhile, it is
// written once more with write_again, and refused when that does not hold.
Status send_paste_of_own_write(app::App& app, const std::function<Status()>& write_again);

// After an image paste into an application that keeps a pasted picture
// selected (the next paste would replace it), the selection is let go of,
// once the target has fetched the picture and shows it selected.
void let_go_of_pasted_picture(app::App& app, const std::optional<std::string>& exe);

// An image paste is never sent to a terminal: there Ctrl+V is a literal ^V.
inline constexpr const char* kTerminalRefusal = "that's a terminal \u2014 click a text field first";

// The window that has the keys: the foreground one, or the last outside one
// while one of ours is in front or none reads as the foreground (our overlay
// holding the keyboard).
std::optional<platform::WindowId> keyboard_window(app::App& app);

// A text round into a window, arriving as it was grabbed. A terminal gets it
// through its own paste key (Shift+Insert) from the clipboard and the
// primary selection, so no line runs as a command. Anything else has it
// typed only when it is one short line going into a text field; otherwise a
// Tab would move the focus, a line break could be indented or press a
// button, and a canvas would take letters as shortcuts, so it is pasted in
// one piece with Ctrl+V. A paste gives the clipboard (and the primary
// selection) back, every form it held, once the target has read the round;
// a paste that nothing read is an error.
Status deliver_text(app::App& app, std::optional<platform::WindowId> into, const std::string& text);

}  // namespace tarvo::delivery
