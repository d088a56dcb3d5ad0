#pragma once
// The one way outside text enters a page hook: as a double-quoted script
// string literal.
#include <string>
#include <string_view>

namespace tarvo {

// Quotes text as a script string literal that evaluates back to the same text.
// Quotes and backslashes are escaped, every control character (C0, DEL, C1)
// is written as an escape, and so are U+2028 and U+2029, which older engines
// take as line ends. Bytes that are not valid UTF-8 become U+FFFD, so the
// script itself stays valid text.
std::string script_literal(std::string_view text);

}  // namespace tarvo
