#pragma once
// The accelerator grammar the hotkey facilities share: tokens joined by "+",
// modifiers first and one key last, compared without regard to case.
// CommandOrControl (and its short forms) is Ctrl; Super, Meta and Win name the
// Windows key. Keys are letters, digits, F1-F24, named keys ("Space",
// "ArrowUp", "Numpad1", "PageDown", "Minus", ...) and the punctuation
// characters themselves.
#include <cstdint>
#include <string>

#include "util/result.h"

namespace tarvo::platform {

struct AcceleratorParts {
  uint32_t mods = 0;        // Modifier bits
  std::string keysym_name;  // the key, as its X keysym name ("space", "F5", "a")
};

Result<AcceleratorParts> split_accelerator(const std::string& text);

// A stable identifier for a modifier set and key.
uint32_t shortcut_id(uint32_t mods, uint32_t key);

}  // namespace tarvo::platform
