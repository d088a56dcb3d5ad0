#pragma once
// The one-line context stamp typed right behind a delivered paste, so the
// receiving conversation records where the snip came from and when:
//   " [snip · Slack — "general" · 14:05 · fast lane]"
#include <optional>
#include <string>

#include "app/app.h"
#include "coop/coop_state.h"

namespace tarvo::delivery {

const char* method_label(coop::CaptureMethod m);

// Removes control characters, so another program's window title cannot end
// a chat line or add one.
std::string strip_controls(const std::string& text);

// The bracketed line, without the leading space.
std::string build_stamp(const std::optional<std::string>& display_name,
                        const std::optional<std::string>& title, int hour, int minute,
                        coop::CaptureMethod method, bool edited);

// stamp none: the context_stamp setting decides. Waits 160 ms, then types a
// space and the line; a failed typing only skips the stamp.
void stamp_context(app::App& app, const std::optional<std::string>& source,
                   const std::optional<std::string>& title, coop::CaptureMethod method, bool edited,
                   std::optional<bool> stamp);

}  // namespace tarvo::delivery
