#pragma once
// Text in double quotes, escaped so that it reads back as the same text: one
// escaper for the JSON we store and the script literals we hand to pages.
#include <string>
#include <string_view>

namespace tarvo {

enum class Quoting {
  // For JSON files: quotation mark, backslash and the C0 controls escaped
  // (\b \f \n \r \t in short form, the rest as \u00XX), everything else as
  // UTF-8. Bytes that are not UTF-8 become U+FFFD itself.
  Json,
  // For page scripts: quotation mark, backslash, \n \r \t in short form; every
  // other control character (C0, DEL, C1) and U+2028 and U+2029, which older
  // engines take as line ends, as \uXXXX. Bytes that are not UTF-8 become the
  // escape \ufffd, so the script itself stays plain text.
  Script,
};

// Appends text in quotation marks, escaped for `how`.
void append_quoted(std::string& out, std::string_view text, Quoting how);

}  // namespace tarvo
