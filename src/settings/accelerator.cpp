/*
 * Rewrites an accelerator for display in one left-to-right pass.
 */
#include "settings/accelerator.h"

namespace tarvo::settings {

std::string display_accelerator(std::string_view accelerator) {
  constexpr std::string_view kLong = "CommandOrControl";
  std::string out;
  out.reserve(accelerator.size());
  size_t i = 0;
  while (i < accelerator.size()) {
    // Near the end substr returns a shorter piece, which cannot match.
    if (accelerator.substr(i, kLong.size()) == kLong) {
      out += "Ctrl";
      i += kLong.size();
    } else {
      out += accelerator[i++];
    }
  }
  return out;
}

}  // namespace tarvo::settings
