// A test-only program on the real X11 backend: it answers one query per line
// read from standard input ("OK ..." or "ERR ..."), so a test script can ask
// the window queries what the X server holds.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/linux/backend.h"
#include "util/log.h"

namespace {

using namespace tarvo;
using namespace tarvo::platform;

Platform* P = nullptr;

std::string answer(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  WindowQueries& wq = need(P->windows, "window queries");
  auto id_arg = [&] {
    std::string s;
    in >> s;
    return WindowId(std::stoull(s, nullptr, 0));
  };
  if (cmd == "fg") {
    auto w = wq.foreground_window();
    return w ? fmt::format("OK {}", *w) : "OK none";
  }
  if (cmd == "ownpid") return fmt::format("OK {}", wq.own_pid());
  if (cmd == "pid") {
    auto r = wq.window_pid(id_arg());
    return r ? fmt::format("OK {}", *r) : "ERR " + r.error();
  }
  if (cmd == "exe") {
    uint32_t pid = 0;
    in >> pid;
    auto r = wq.process_exe_path(pid);
    return r ? "OK " + *r : "ERR " + r.error();
  }
  if (cmd == "title") {
    auto r = wq.window_title(id_arg());
    return r ? "OK " + *r : "ERR " + r.error();
  }
  if (cmd == "rect") {
    auto r = wq.window_frame_rect(id_arg());
    return r ? fmt::format("OK {} {} {} {}", r->x, r->y, r->width, r->height) : "ERR " + r.error();
  }
  if (cmd == "exists") return wq.window_exists(id_arg()) ? "OK 1" : "OK 0";
  if (cmd == "at") {
    Point p;
    in >> p.x >> p.y;
    auto w = wq.toplevel_at(p);
    return w ? fmt::format("OK {}", *w) : "OK none";
  }
  if (cmd == "activate") {
    auto s = wq.set_foreground(id_arg());
    return s ? "OK" : "ERR " + s.error();
  }
  if (cmd == "suffix") return "OK [" + wq.executable_suffix() + "]";
  if (cmd == "quit") {
    P->host->quit(0);
    return "OK";
  }
  return "ERR unknown " + cmd;
}

gboolean on_stdin(gint fd, GIOCondition, gpointer) {
  static std::string pending;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) {
    P->host->quit(0);
    return G_SOURCE_REMOVE;
  }
  pending.append(buf, size_t(n));
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty()) out_line("{}", answer(line));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  auto backend = linux_backend::make_backend();
  P = &backend->platform();
  int status = P->host->run([]() -> Status {
    g_unix_fd_add(0, G_IO_IN, on_stdin, nullptr);
    out_line("READY");
    return Status();
  });
  std::fflush(stdout);
  return status;
}
