// A test-only program on the real X11 backend: it answers one query per line
// read from standard input ("OK ..." or "ERR ..."), so a test script can ask
// the window queries what the X server holds.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/linux/backend.h"
#include "util/log.h"

namespace {

using namespace tarvo;
using namespace tarvo::platform;

Platform* P = nullptr;
std::mutex grabs_mutex;
MouseGrabs wanted;
bool mouse_started = false;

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
  if (cmd == "hk_bind" || cmd == "hk_unbind") {
    std::string text;
    in >> text;
    HotkeyFacility& hk = need(P->hotkeys, "hotkeys");
    auto sc = hk.parse(text);
    if (!sc) return "ERR " + sc.error();
    Status st = cmd == "hk_bind" ? hk.register_shortcut(*sc) : hk.unregister_shortcut(*sc);
    return st ? fmt::format("OK {}", sc->id) : "ERR " + st.error();
  }
  if (cmd == "mouse_grabs") {
    // trigger (x1|x2|middle|none), fast-lane modifier bits (0: none), session (0|1)
    std::string trigger;
    uint32_t fast = 0;
    int session = 0;
    in >> trigger >> fast >> session;
    MouseGrabs g;
    if (trigger == "x1") g.trigger = MouseButton::X1;
    if (trigger == "x2") g.trigger = MouseButton::X2;
    if (trigger == "middle") g.trigger = MouseButton::Middle;
    if (fast != 0) g.fast_lane_mods = fast;
    g.session_ctrl = session != 0;
    {
      std::lock_guard<std::mutex> lock(grabs_mutex);
      wanted = g;
    }
    MouseHook& mh = need(P->mouse_hook, "mouse hook");
    if (!mouse_started) {
      mouse_started = true;
      Status st = mh.start(
          [] {
            std::lock_guard<std::mutex> lock(grabs_mutex);
            return wanted;
          },
          [](const MouseEvent& e) {
            static const char* kinds[] = {"down", "up", "move", "wheel"};
            static const char* buttons[] = {"left", "middle", "right", "x1", "x2"};
            out_line("EVENT mouse {} {} {} {} mods={} wheel={}", kinds[int(e.kind)],
                     buttons[int(e.button)], e.pos.x, e.pos.y, e.mods, e.wheel_delta);
            return true;
          });
      return st ? "OK" : "ERR " + st.error();
    }
    mh.grabs_changed();
    return "OK";
  }
  if (cmd == "fg_start") {
    Status st =
        need(P->foreground, "foreground").start([](WindowId w) { out_line("EVENT fg {}", w); });
    return st ? "OK" : "ERR " + st.error();
  }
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
  need(P->hotkeys, "hotkeys").set_handler([](const Shortcut& s, KeyEventState st) {
    out_line("EVENT hotkey {} {}", st == KeyEventState::Pressed ? "pressed" : "released", s.id);
  });
  int status = P->host->run([]() -> Status {
    g_unix_fd_add(0, G_IO_IN, on_stdin, nullptr);
    out_line("READY");
    return Status();
  });
  std::fflush(stdout);
  return status;
}
