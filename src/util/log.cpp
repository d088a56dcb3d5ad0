/*
 * Writes whole lines to standard output and standard error with plain write calls. One mutex
 * serves both streams, so lines from different threads never mix even when the two share a
 * terminal.
 */
#include "util/log.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace tarvo {
namespace {

std::mutex& line_mutex() {
  static std::mutex m;
  return m;
}

void write_line(int fd, std::string_view line) {
  std::string buf(line);
  buf.push_back('\n');
  std::lock_guard<std::mutex> g(line_mutex());
  const char* p = buf.data();
  size_t left = buf.size();
  // write may take only part of the buffer, so p and left move on by n until nothing remains.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // nowhere left to report a failing standard stream
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void write_out_line(std::string_view line) { write_line(STDOUT_FILENO, line); }
void write_err_line(std::string_view line) { write_line(STDERR_FILENO, line); }

void fatal(std::string_view message) {
  write_err_line(message);
  // _Exit runs no destructors or atexit handlers, so other threads cannot trip over half-destroyed
  // globals.
  std::_Exit(kFatalExitStatus);
}

}  // namespace tarvo
