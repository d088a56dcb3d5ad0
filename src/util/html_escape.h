#pragma once
// Outside text (names, accelerator texts, error texts) placed into markup.
#include <string>
#include <string_view>

namespace tarvo {

// & < > " and ' as entities; everything else unchanged.
std::string html_escape(std::string_view text);

}  // namespace tarvo
