#pragma once
// Diagnostics: single lines on standard output (progress) or standard error
// (failures). Each line is written whole, so threads do not interleave.
#include <fmt/format.h>

#include <string_view>

namespace tarvo {

void write_out_line(std::string_view line);
void write_err_line(std::string_view line);

template <class... A>
void out_line(fmt::format_string<A...> f, A&&... a) {
  write_out_line(fmt::format(f, std::forward<A>(a)...));
}

template <class... A>
void err_line(fmt::format_string<A...> f, A&&... a) {
  write_err_line(fmt::format(f, std::forward<A>(a)...));
}

// Prints one message on standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

inline constexpr int kFatalExitStatus = 101;

}  // namespace tarvo
