#pragma once
// Whether the focused element looks like a field that takes a pasted image:
// a chat box or an edit box does; a code editor's text area and a terminal
// are refused, because an image pasted there is lost or misread.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "platform/desktop.h"
#include "util/result.h"

namespace tarvo::delivery {

enum class FocusKind : uint8_t { TextField = 0, CodeField = 1, Terminal = 2, NoTextField = 3 };

struct FocusReading {
  FocusKind kind = FocusKind::NoTextField;
  std::string name;  // as read, in its own case; empty when nothing was read
  bool operator==(const FocusReading&) const = default;
};

// How long one reading may take before it counts as no answer.
inline constexpr uint64_t kFocusReadTimeoutMs = 300;

// The verdict on one reading of the accessibility layer; a failed reading is
// no text field with an empty name.
FocusReading classify_element(const Result<platform::FocusedElement>& element);

// One reading of the focused element. Never fails.
FocusReading classify_focus(app::App& app);

// The verdict on the focus the backend last saw, from its cache (no search),
// when that focus belongs to process pid; none otherwise.
std::optional<FocusReading> cached_focus_reading(app::App& app, uint32_t pid);

// The one terminal check: the executable is a terminal by name, or the
// focused element of the window's process is a terminal by its role.
bool is_terminal_window(app::App& app, platform::WindowId w,
                        const std::optional<std::string>& exe);

}  // namespace tarvo::delivery
