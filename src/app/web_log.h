#pragma once
#include <string>
#include <string_view>

namespace tarvo::app {

// Drops control characters other than line feed and tab, so a page cannot
// drive the terminal with escape sequences.
std::string strip_control_chars(std::string_view msg);

// Prints "Tarvo web: {}" with the page's message.
void web_log(std::string_view msg);

}  // namespace tarvo::app
