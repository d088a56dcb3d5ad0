#pragma once
// Standard Base64 (with padding), for pictures handed to a page inline.
#include <string>
#include <string_view>

namespace tarvo {

std::string base64(std::string_view bytes);

}  // namespace tarvo
