#pragma once
// Accelerator texts as shown to the user.
#include <string>
#include <string_view>

namespace tarvo::settings {

// Every "CommandOrControl" shown as "Ctrl"; nothing else changes.
std::string display_accelerator(std::string_view accelerator);

}  // namespace tarvo::settings
