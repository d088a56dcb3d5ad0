// A test-only program on the real X11 backend: it answers one query per line
// read from standard input ("OK ..." or "ERR ..."), so a test script can ask
// the window queries what the X server holds, drive the hotkey facility and
// the mouse hook by hand, or ("core") run the program's own trigger logic on
// them, with its actions reported as "EVENT ..." lines.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "app/dispatch.h"
#include "coop/coop_state.h"
#include "perch/session_state.h"
#include "platform/linux/backend.h"
#include "settings/foreground.h"
#include "settings/hotkeys.h"
#include "settings/mouse_hook.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "settings/shortcut_handler.h"
#include "util/log.h"

namespace {

using namespace tarvo;
using namespace tarvo::platform;

// Set in main before the host runs; the functions below reach the backend through it.
Platform* P = nullptr;
// Stays null until the core command has run; call and retry_grabs dereference it, so core must
// come first.
app::App* A = nullptr;
std::mutex grabs_mutex;
// The grabs last asked for by mouse_grabs. The hook fetches them through a callback, so the writer
// and the reader both take grabs_mutex.
MouseGrabs wanted;
bool mouse_started = false;

// Prints a dispatched command's outcome as the answer line itself, which is why the call command
// returns an empty string.
class PrintReply : public Reply {
 public:
  void resolve(const std::string& json) override { out_line("OK {}", json); }
  void reject(const std::string& message) override { out_line("ERR {}", message); }
};

// Each value is loaded on its own, so a line printed during a gesture may mix values from before
// and after a change.
std::string shared_values() {
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  return fmt::format("state={} active={} start=({},{}) end=({},{}) diverting={} left_drag={}",
                     h.drag_state.load(), h.gesture_active.load(), h.drag_start_x.load(),
                     h.drag_start_y.load(), h.drag_end_x.load(), h.drag_end_y.load(),
                     h.diverting.load(), h.left_drag.load());
}

// The program's trigger logic on the real services; its actions print.
std::string start_core() {
  // Static because the shortcut handler below uses it through A long after this function has
  // returned. It is built on the first call, when P is already set.
  static app::App app(*P);
  A = &app;
  settings::register_settings_state(app, settings::default_settings());
  settings::register_hotkey_states(app);
  app.manage(coop::CoopState{});
  app.manage(perch::SessionState{});
  // The targets are filled in before any shortcut is bound or hook started, so the first trigger
  // already finds the printing actions.
  settings::ShortcutTargets& t = settings::shortcut_targets();
  t.snip_full_screen = [](app::App&) { out_line("EVENT snip_full_screen"); };
  t.snip_window = [](app::App&, bool) { out_line("EVENT snip_window"); };
  t.trigger_text_grab = [](app::App&) { out_line("EVENT trigger_text_grab"); };
  t.trigger_deliver_next = [](app::App&) { out_line("EVENT trigger_deliver_next"); };
  t.arm_session = [](app::App&) { out_line("EVENT arm_session"); };
  settings::HookTargets& h = settings::hook_targets();
  h.begin_snip = [](app::App&, const std::string& trigger, const settings::Gesture&) {
    out_line("EVENT begin_snip {} {}", trigger, shared_values());
  };
  h.finish_cut = [](app::App&, const settings::Gesture&) {
    out_line("EVENT finish_cut {}", shared_values());
  };
  h.follow_nudge = [](app::App&) { out_line("EVENT follow_nudge"); };
  need(P->hotkeys, "hotkeys").set_handler([](const Shortcut& s, KeyEventState st) {
    settings::on_global_shortcut(*A, s, st);
  });
  // A shortcut that fails to bind does not stop the rest: the failures are gathered and the hooks
  // still start, so an ERR answer can come from a core that is running. Each entry brings its own
  // leading space, giving "ERR id: message".
  std::string unbound;
  for (const settings::HotkeyRole& r : settings::hotkey_roles()) {
    auto bound = settings::bind_shortcut(app, r.role, r.default_accelerator);
    if (!bound) unbound += fmt::format(" {}: {}", r.id, bound.error());
  }
  settings::spawn_mouse_hook_thread(app);
  settings::foreground_hook_loop(app);
  return unbound.empty() ? "OK" : "ERR" + unbound;
}

// Maps one input line to one answer: the first word picks the branch, which reads its own
// arguments from the same stream. An empty return means the answer is printed elsewhere, and
// on_stdin then prints nothing.
std::string answer(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  WindowQueries& wq = need(P->windows, "window queries");
  // Base 0 takes decimal as well as 0x hex, so 0x20 and 32 name the same window. Ids can be pasted
  // from the decimal answers here or from tools that print hex.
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
  // The brackets keep an empty suffix visible as "OK []".
  if (cmd == "suffix") return "OK [" + wq.executable_suffix() + "]";
  if (cmd == "hk_bind" || cmd == "hk_unbind") {
    std::string text;
    in >> text;
    // The text is parsed first, so a bad accelerator is reported before anything is registered.
    // The id in the answer is the one that main's handler prints in "EVENT hotkey" lines, which
    // lets a script match the two.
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
    // Built afresh each time, so nothing carries over from the previous command. "x1 0 1" sets the
    // X1 trigger and the session flag and leaves fast_lane_mods alone; a trigger word other than
    // the three names, such as none, leaves trigger at its default.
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
    // The hook is started only on the first mouse_grabs; later ones store the new wanted set and
    // tell the hook that it changed.
    if (!mouse_started) {
      mouse_started = true;
      Status st = mh.start(
          [] {
            std::lock_guard<std::mutex> lock(grabs_mutex);
            return wanted;
          },
          [](const MouseEvent& e) {
            // Both tables are indexed by the enum values, so their order must match the
            // declarations of the event kinds and MouseButton.
            static const char* kinds[] = {"down", "up", "move", "wheel"};
            static const char* buttons[] = {"left", "middle", "right", "x1", "x2"};
            out_line("EVENT mouse {} {} {} {} mods={} wheel={}", kinds[int(e.kind)],
                     buttons[int(e.button)], e.pos.x, e.pos.y, e.mods, e.wheel_delta);
            return true;
          },
          [](MouseGesture g, const std::optional<std::string>& refusal) {
            out_line("EVENT grab {} {}", settings::gesture_name(g),
                     refusal ? "refused: " + *refusal : "taken");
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
  if (cmd == "core") return start_core();
  if (cmd == "call") {
    // call <command> <json arguments>: answered by the dispatch itself.
    std::string name, args;
    in >> name;
    // getline keeps the space after the name, which JSON ignores. With nothing after the name,
    // args is empty and becomes "{}".
    std::getline(in, args);
    CommandCall c{name, args.empty() ? "{}" : args, "coop", std::make_shared<PrintReply>()};
    // False means that the dispatch did not take the command, so the error is returned from here.
    // Otherwise the PrintReply writes the line, and the shared pointer lets the dispatch keep it
    // for as long as it needs.
    if (!app::dispatch_command(*A, app::command_table(), c)) return "ERR unknown command";
    return "";
  }
  if (cmd == "retry_grabs") {
    // What the housekeeping tick does.
    settings::retry_mouse_grabs(*A);
    return "OK";
  }
  if (cmd == "shared") return "OK " + shared_values();
  if (cmd == "last_foreign") {
    // The answer shows how far the lookup got: "0" for no window, "gone" when the window no longer
    // yields a process id, and "?" in place of a path that can't be read.
    WindowId w = settings::last_foreign_window();
    if (w == 0) return "OK 0";
    auto pid = wq.window_pid(w);
    if (!pid) return fmt::format("OK {} gone", w);
    auto exe = wq.process_exe_path(*pid);
    return fmt::format("OK {} {} {}", w, *pid, exe ? *exe : "?");
  }
  if (cmd == "quit") {
    P->host->quit(0);
    return "OK";
  }
  return "ERR unknown " + cmd;
}

// Called by the GLib main loop when input is ready, so commands run between the loop's other
// events. A read may end in the middle of a line, so the remainder waits in pending: "fg\nown"
// answers fg and keeps "own", and a following "pid\n" completes ownpid. Several lines in one read
// are answered in order.
gboolean on_stdin(gint fd, GIOCondition, gpointer) {
  static std::string pending;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  // End of input or a read error quits the host, so the probe does not outlive the script that
  // drives it. Removing the source keeps the loop from calling again on the closed input.
  if (n <= 0) {
    P->host->quit(0);
    return G_SOURCE_REMOVE;
  }
  pending.append(buf, size_t(n));
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (line.empty()) continue;
    std::string a = answer(line);
    if (!a.empty()) out_line("{}", a);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  auto backend = linux_backend::make_backend();
  P = &backend->platform();
  // Serves shortcuts bound by hand with hk_bind; start_core sets a handler of its own that feeds
  // the program's shortcut logic.
  need(P->hotkeys, "hotkeys").set_handler([](const Shortcut& s, KeyEventState st) {
    out_line("EVENT hotkey {} {}", st == KeyEventState::Pressed ? "pressed" : "released", s.id);
  });
  int status = P->host->run([]() -> Status {
    // The watch is added before READY is printed, so a script that waits for that line can send
    // commands straight away.
    g_unix_fd_add(0, G_IO_IN, on_stdin, nullptr);
    out_line("READY");
    return Status();
  });
  std::fflush(stdout);
  return status;
}
