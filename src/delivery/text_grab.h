#pragma once
// The grab-text hotkey: copies what the user selected in the application in
// front, keeps it in the Coop as a text snip, and puts the user's clipboard
// back as it was.
#include <cstddef>
#include <optional>
#include <string>

#include "app/app.h"

namespace tarvo::delivery {

inline constexpr size_t kGrabCharLimit = 10000;
// One clipboard read while another program answers its own copy.
inline constexpr uint64_t kGrabReadTimeoutMs = 500;

struct GrabResult {
  enum class Kind { Grabbed, Nothing, TooLong };
  Kind kind = Kind::Nothing;
  std::string text;   // grabbed: trimmed
  size_t chars = 0;   // too long: characters of the trimmed text
  // The clipboard really holds what it held before (or was never changed).
  bool restored = false;
  bool operator==(const GrabResult&) const = default;
};

// Hotkey press, main thread: picks the source and starts the grab's thread.
// A press while a grab runs is dropped: a second grab would take the first
// one's copy for the user's clipboard.
void trigger_text_grab(app::App& app);
bool text_grab_busy();

// The thread's body. terminal: the source is a terminal, where no key is
// sent (Ctrl+C interrupts the running program) and the grab reads what is
// selected there instead of copying.
void grab_text_thread(app::App& app, std::optional<std::string> source, bool terminal);

GrabResult grab_selected_text(app::App& app, bool terminal);

}  // namespace tarvo::delivery
