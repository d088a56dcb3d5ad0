/*
 * Keeps a cached yes or no on whether the compositor selection has an owner, and calls listeners
 * when it flips. start() asks XFixes for owner changes, hooks on_event into GDK's event stream and
 * then reads the first state. From there each matching event leads to settle(), which asks the
 * server again rather than trusting the event's contents. Readers on other threads touch only the
 * atomic state.
 */
#include "platform/linux/x11_compositor_watch.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <vector>

#include "platform/linux/x11_includes.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {
namespace {

std::atomic<int> state{-1};  // -1: not watched, 0: none, 1: a compositor
int fixes_event_base = 0;
Atom selection = 0;
std::vector<std::function<void(bool)>>& listeners() {
  static std::vector<std::function<void(bool)>> l;
  return l;
}

Atom selection_atom(Display* d) {
  // Screen 0 gives _NET_WM_CM_S0.
  return XInternAtom(d, fmt::format("_NET_WM_CM_S{}", DefaultScreen(d)).c_str(), False);
}

void settle(Display* d) {
  bool now = compositor_owned(d);
  int was = state.exchange(now ? 1 : 0);
  // One compositor replacing another can leave was and now both 1, so listeners hear nothing; 1 to
  // 0 calls them with false.
  if (was == int(now)) return;
  out_line("Tarvo: {}", now ? "a compositing manager draws the screen"
                            : "no compositing manager: nothing of ours shows see-through");
  // Copied: a listener may add another.
  std::vector<std::function<void(bool)>> each = listeners();
  for (auto& f : each) f(now);
}

GdkFilterReturn on_event(GdkXEvent* xev, GdkEvent*, gpointer data) {
  auto* e = static_cast<XEvent*>(xev);
  // The server assigns extension event numbers at run time, hence the base from
  // XFixesQueryExtension.
  if (e->type != fixes_event_base + XFixesSelectionNotify) return GDK_FILTER_CONTINUE;
  auto* n = reinterpret_cast<XFixesSelectionNotifyEvent*>(e);
  if (n->selection == selection) settle(static_cast<Display*>(data));
  // GDK follows the same selection for its own answer.
  return GDK_FILTER_CONTINUE;
}

}  // namespace

std::optional<bool> watched_compositor() {
  int s = state.load();
  if (s < 0) return std::nullopt;
  return s == 1;
}

bool compositor_owned(Display* d) {
  return d != nullptr && XGetSelectionOwner(d, selection_atom(d)) != None;
}

bool compositor_present(Display* d) {
  if (auto w = watched_compositor()) return *w;
  return compositor_owned(d);
}

void X11CompositorWatch::start(GdkDisplay* display, std::function<void(bool)> on_change) {
  // Registered before the early return, so later calls still add theirs. The current state is not
  // reported to it, only later changes.
  if (on_change) listeners().push_back(std::move(on_change));
  if (started_ || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  started_ = true;
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  int error_base = 0;
  if (!XFixesQueryExtension(d, &fixes_event_base, &error_base)) {
    // Without XFixes the answer at start stands for the whole run.
    err_line(
        "Tarvo: the X server has no XFixes: a compositor started or stopped later is not "
        "seen");
    state = compositor_owned(d) ? 1 : 0;
    return;
  }
  selection = selection_atom(d);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), selection,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // A null window passes every GDK event through the filter, so on_event must check type and
  // selection itself.
  gdk_window_add_filter(nullptr, on_event, d);
  // Selected before it is read: a change in between still arrives.
  state = compositor_owned(d) ? 1 : 0;
}

X11CompositorWatch& compositor_watch() {
  static X11CompositorWatch w;
  return w;
}

}  // namespace tarvo::platform::linux_backend
