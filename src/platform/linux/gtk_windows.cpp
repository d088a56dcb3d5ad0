// The window side of a GTK host window: showing, focus, stacking, size,
// position, centring, click-through and the monitors it is on.
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/activation.h"
#include "platform/linux/gtk_host_private.h"
#include "platform/linux/gtk_scale.h"
#include "platform/linux/x11_hotkeys.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {
namespace {

Atom xatom(GdkWindow* gw, const char* name) {
  return gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gw), name);
}

// The window's atoms in _NET_WM_STATE.
std::vector<Atom> net_wm_state(GdkWindow* gw) {
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  gdk_x11_display_error_trap_push(gdk_window_get_display(gw));
  int r = XGetWindowProperty(d, GDK_WINDOW_XID(gw), xatom(gw, "_NET_WM_STATE"), 0, 64, False,
                             XA_ATOM, &type, &format, &n, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gw));
  if (r == Success && data != nullptr && type == XA_ATOM && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    out.assign(atoms, atoms + n);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool viewable(GdkWindow* gw) {
  XWindowAttributes a;
  GdkDisplay* d = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(d);
  int ok = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), &a);
  gdk_x11_display_error_trap_pop_ignored(d);
  return ok != 0 && a.map_state == IsViewable;
}

Monitor monitor_record(GdkMonitor* m, bool primary) {
  Monitor r;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  if (const char* model = gdk_monitor_get_model(m)) r.name = model;
  r.size = {uint32_t(g.width * scale), uint32_t(g.height * scale)};
  r.position = {g.x * scale, g.y * scale};
  r.work_area = {w.x * scale, w.y * scale, uint32_t(w.width * scale), uint32_t(w.height * scale)};
  r.scale_factor = desktop_scale_of(scale);
  r.primary = primary;
  return r;
}

// The primary monitor is the one holding (0, 0); servers that mark none
// (Xvfb) fall back to the first.
GdkMonitor* primary_gdk_monitor(GdkDisplay* d) {
  if (GdkMonitor* m = gdk_display_get_monitor_at_point(d, 0, 0)) return m;
  if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) return m;
  return gdk_display_get_n_monitors(d) > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
}

std::vector<Monitor> all_monitors(GdkDisplay* d) {
  std::vector<Monitor> out;
  GdkMonitor* primary = primary_gdk_monitor(d);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    out.push_back(monitor_record(m, m == primary));
  }
  return out;
}

}  // namespace

Status GtkWindowImpl::build(const WindowSpec& window_spec) {
  popup_ = window_spec.popup;
  on_top_ = window_spec.always_on_top;
  win_ = gtk_window_new(window_spec.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  if (win_ == nullptr) return err("failed to create the window");
  GtkWindow* gw = GTK_WINDOW(win_);
  if (window_spec.title) gtk_window_set_title(gw, window_spec.title->c_str());
  // Logical sizes, in GDK's units at the desktop's font resolution.
  const double zoom = window_zoom(gtk_widget_get_scale_factor(win_));
  auto units = [zoom](double v) { return int(std::lround(v * zoom)); };
  if (window_spec.inner_size)
    gtk_window_set_default_size(gw, units(window_spec.inner_size->width),
                                units(window_spec.inner_size->height));
  if (window_spec.min_inner_size) {
    GdkGeometry g{};
    g.min_width = units(window_spec.min_inner_size->width);
    g.min_height = units(window_spec.min_inner_size->height);
    gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, window_spec.decorations);
  gtk_window_set_resizable(gw, window_spec.resizable);
  if (!window_spec.resizable && window_spec.inner_size)
    gtk_widget_set_size_request(win_, units(window_spec.inner_size->width),
                                units(window_spec.inner_size->height));
  gtk_window_set_keep_above(gw, window_spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, window_spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, window_spec.skip_taskbar);
  if (window_spec.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (window_spec.theme && *window_spec.theme == "light")
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  if (window_spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win_);
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(win_, v);
      transparent_ = true;
    }
    gtk_widget_set_app_paintable(win_, TRUE);
  }

  install_bridge();
  build_view(window_spec);
  if (window_spec.cut_to_picture && transparent_) {
    cut_to_picture_ = true;
    g_signal_connect_after(view_, "draw", G_CALLBACK(on_cut_draw), this);
  }

  g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(win_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(win_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(win_, "map-event", G_CALLBACK(on_map_event), this);
  gtk_widget_add_events(win_, GDK_STRUCTURE_MASK);
  if (popup_) {
    g_signal_connect(win_, "key-press-event", G_CALLBACK(on_grabbed_key), this);
    g_signal_connect(win_, "key-release-event", G_CALLBACK(on_grabbed_key), this);
  } else {
    g_signal_connect(win_, "property-notify-event", G_CALLBACK(on_property), this);
    gtk_widget_add_events(win_, GDK_PROPERTY_CHANGE_MASK);
  }

  // Realized now, so that the queries and operations work on a window that
  // has never been shown.
  gtk_widget_realize(win_);

  load_page(window_spec.page);
  if (window_spec.visible) gtk_widget_show_all(win_);
  return Status();
}

Status GtkWindowImpl::show() {
  return op([this] {
    if (!popup_ && !gtk_widget_get_mapped(win_)) veil();
    gtk_widget_show_all(win_);
    apply_input_shape();
    if (popup_ && on_top_) gdk_window_raise(gtk_widget_get_window(win_));
    return Status();
  });
}

Status GtkWindowImpl::hide() {
  return op([this] {
    gtk_widget_hide(win_);
    if (veiled_) unveil();  // the next show veils it again
    return Status();
  });
}

Status GtkWindowImpl::set_focus() {
  return op([this] {
    // A popup reads as active to GTK without the keyboard (keep_picture):
    // it is always given the focus on the server.
    if (!gtk_widget_get_visible(win_) || minimized() ||
        (!popup_ && gtk_window_is_active(GTK_WINDOW(win_))))
      return Status();
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (popup_) {
      // The window manager does not manage a popup: focus it ourselves, at
      // the server's time, so that a focus change dated earlier (a window
      // manager's late answer to an earlier request) cannot undo it.
      guint32 now = gdk_x11_get_server_time(gw);
      GdkDisplay* d = gtk_widget_get_display(win_);
      gdk_x11_display_error_trap_push(d);
      XSetInputFocus(GDK_DISPLAY_XDISPLAY(d), GDK_WINDOW_XID(gw), RevertToParent, now);
      gdk_x11_display_error_trap_pop_ignored(d);
    } else {
      activate();
    }
    return Status();
  });
}

Status GtkWindowImpl::minimize() {
  return op([this] {
    if (!popup_ && !gtk_widget_get_mapped(win_)) start_iconic_ = true;
    gtk_window_iconify(GTK_WINDOW(win_));
    return Status();
  });
}

Status GtkWindowImpl::unminimize() {
  return op([this] {
    GdkWindow* gw = gtk_widget_get_window(win_);
    WmState wm = popup_ || gw == nullptr ? WmState::Withdrawn : wm_state();
    if (wm == WmState::Withdrawn) {
      // Not on screen: the next show maps it in the normal state.
      start_iconic_ = false;
      gtk_window_deiconify(GTK_WINDOW(win_));
      return Status();
    }
    if (wm == WmState::Normal) return Status();  // nothing to restore
    // A minimized page paints nothing and may have dropped its picture.
    veil();
    // Only an activation restores a window on every desktop: mapping it
    // again (as GTK restores) leaves it minimized on mutter.
    activate();
    return Status();
  });
}

// Restores, raises and focuses the window as the user asked for it: a
// pager's _NET_ACTIVE_WINDOW with the time of the user's request (see
// ActivationTime). Window managers that guard against focus stealing refuse
// an application's request, or one without a real time (mutter, kwin), and
// a pager's is what they all honour.
void GtkWindowImpl::activate() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return;
  guint32 t = host_->activation().for_activation(gdk_x11_get_server_time(gw));
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gw),
                                           gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
    gtk_window_deiconify(GTK_WINDOW(win_));
    gtk_window_present_with_time(GTK_WINDOW(win_), t);
    return;
  }
  gdk_x11_window_set_user_time(gw, t);
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = GDK_WINDOW_XID(gw);
  e.xclient.message_type = xatom(gw, "_NET_ACTIVE_WINDOW");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // source: a pager
  e.xclient.data.l[1] = long(t);
  e.xclient.data.l[2] = 0;
  XSendEvent(d, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gw))), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

WmState GtkWindowImpl::wm_state() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return WmState::Withdrawn;
  Atom wm_state = xatom(gw, "WM_STATE");
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  GdkDisplay* gd = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(gd);
  int r = XGetWindowProperty(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), wm_state, 0, 2, False,
                             wm_state, &type, &format, &n, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gd);
  long state = 0;  // WithdrawnState
  if (r == Success && data != nullptr && type == wm_state && format == 32 && n >= 1)
    state = reinterpret_cast<long*>(data)[0];
  if (data != nullptr) XFree(data);
  return state == NormalState   ? WmState::Normal
         : state == IconicState ? WmState::Iconic
                                : WmState::Withdrawn;
}

// GDK marks a window asked to start minimized hidden (_NET_WM_STATE_HIDDEN)
// before it maps it, and counts it minimized as long as the mark is there.
// A window manager that never iconifies (i3) shows the window and leaves the
// mark, so GTK believed it minimized for good and its page never painted.
// Once the manager has the window on screen in the normal state, the mark,
// which it never confirmed, goes.
void GtkWindowImpl::settle_start_state() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (!start_iconic_ || gw == nullptr) return;
  WmState wm = wm_state();
  if (wm == WmState::Iconic) {
    start_iconic_ = false;  // started minimized, as asked
    return;
  }
  if (wm != WmState::Normal || !viewable(gw)) return;  // not yet taken
  std::vector<Atom> marks = net_wm_state(gw);
  Atom hidden = xatom(gw, "_NET_WM_STATE_HIDDEN");
  bool marked = std::find(marks.begin(), marks.end(), hidden) != marks.end();
  if (!hidden_mark_is_stale(wm, true, marked, start_iconic_)) return;
  start_iconic_ = false;
  marks.erase(std::remove(marks.begin(), marks.end(), hidden), marks.end());
  GdkDisplay* gd = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(gd);
  XChangeProperty(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), xatom(gw, "_NET_WM_STATE"), XA_ATOM,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(marks.data()),
                  int(marks.size()));
  gdk_x11_display_error_trap_pop_ignored(gd);
}

gboolean GtkWindowImpl::on_property(GtkWidget*, GdkEventProperty* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (w->start_iconic_ && (e->atom == gdk_atom_intern_static_string("WM_STATE") ||
                           e->atom == gdk_atom_intern_static_string("_NET_WM_STATE")))
    w->settle_start_state();
  return FALSE;
}

Status GtkWindowImpl::unmaximize() {
  return op([this] {
    gtk_window_unmaximize(GTK_WINDOW(win_));
    return Status();
  });
}

Status GtkWindowImpl::set_always_on_top(bool on) {
  return op([this, on] {
    on_top_ = on;
    if (popup_) {
      // No window manager stacks a popup: raise it now; its owner raises
      // it again when others come over it.
      if (on && gtk_widget_get_mapped(win_)) gdk_window_raise(gtk_widget_get_window(win_));
    } else {
      gtk_window_set_keep_above(GTK_WINDOW(win_), on);
    }
    return Status();
  });
}

Status GtkWindowImpl::set_size(LogicalSize s) {
  return op([this, s]() -> Status {
    if (!(s.width >= 1 && s.height >= 1 && s.width < 1e5 && s.height < 1e5))
      return err(fmt::format("invalid window size {}x{}", s.width, s.height));
    double zoom = window_zoom(gtk_widget_get_scale_factor(win_));
    int w = int(std::lround(s.width * zoom)), h = int(std::lround(s.height * zoom));
    // A fixed-size window takes the size of its request.
    if (!gtk_window_get_resizable(GTK_WINDOW(win_))) gtk_widget_set_size_request(win_, w, h);
    gtk_window_resize(GTK_WINDOW(win_), w, h);
    return Status();
  });
}

Status GtkWindowImpl::set_position(Point p) {
  return op([this, p] {
    int scale = gtk_widget_get_scale_factor(win_);
    centre_on_map_ = false;
    gtk_window_move(GTK_WINDOW(win_), p.x / scale, p.y / scale);
    // A draw while parked could not be read (off every screen).
    if (cut_to_picture_ && !host_->composited()) cut_soon();
    return Status();
  });
}

Status GtkWindowImpl::centre() {
  return op([this]() -> Status {
    if (!centre_now()) return err("no monitor to centre the window on");
    // The frame of a window not yet shown is unknown: centre again once
    // the window manager has framed it.
    centre_on_map_ =
        gtk_window_get_decorated(GTK_WINDOW(win_)) && !popup_ && !gtk_widget_get_mapped(win_);
    return Status();
  });
}

Status GtkWindowImpl::set_ignore_cursor_events(bool on) {
  return op([this, on] {
    click_through_ = on;
    apply_input_shape();
    return Status();
  });
}

Status GtkWindowImpl::raise() {
  return op([this] {
    // The page's own colour picker stays above it.
    if (picker_dialog_ != nullptr && popup_) {
      stack_below(picker_dialog_);
      return Status();
    }
    if (GdkWindow* gw = gtk_widget_get_window(win_)) gdk_window_raise(gw);
    return Status();
  });
}

// The one place where window changes reach the X server. GTK queues them:
// moves, shows, hides, raises, input shapes and stacking wait in Xlib's
// buffer, and a resize even waits for GTK's next frame. Whatever depends on a
// change next runs on another connection: the screen capture (a window not
// yet moved away ends up in the picture), the window-under-point query (it
// found our own overlay instead of the window beneath), another program's
// click. So every window change is laid out now and synced before the call
// returns.
void GtkWindowImpl::on_server(bool layout) {
  if (win_ == nullptr) return;
  if (layout && gtk_widget_get_visible(win_)) gtk_container_check_resize(GTK_CONTAINER(win_));
  gdk_display_sync(gtk_widget_get_display(win_));
}

Status GtkWindowImpl::clear_picture(bool repaint_follows) {
  // Its own kind of change: the view's size must come back only at the next
  // layout, not at once.
  return page_op([this, repaint_follows] {
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (gw == nullptr || !transparent_) return Status();
    // On screen at once, even while delivery holds the main thread: the
    // server fills the window with pixel 0, fully transparent in its visual.
    Display* d = GDK_WINDOW_XDISPLAY(gw);
    ::Window xid = GDK_WINDOW_XID(gw);
    XSetWindowBackground(d, xid, 0);
    XClearWindow(d, xid);
    XSetWindowBackgroundPixmap(d, xid, None);
    // A renewal never drawn must not hold up the next; a clear before a paint
    // counts as a renewal of its own.
    watch_renewals();
    renewing_ = repaint_follows;
    fresh_store(!repaint_follows);
    on_server(false);
    return Status();
  });
}

Status GtkWindowImpl::renew_picture() {
  return page_op([this] {
    // One at a time: each waits for a whole new paint of the page, and
    // asking again before it is drawn would only starve the screen.
    if (gtk_widget_get_window(win_) == nullptr || !transparent_) return Status();
    if (renewing_) return Status(err("a renewal is still waiting for its paint"));
    watch_renewals();
    renewing_ = true;
    fresh_store(false);
    return Status();
  });
}

// A full-screen transparent view costs the main thread a whole frame's blend
// for each draw, and one that follows a dropped backing store also waits for
// the web process to paint the page anew: up to a second at 4K. Frozen
// updates skip the draw altogether, and the damage gathered meanwhile goes
// with the hold.
Status GtkWindowImpl::hold_drawing(bool held) {
  return page_op([this, held] {
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (gw == nullptr || held == drawing_held_) return Status();
    drawing_held_ = held;
    if (held) {
      gdk_window_freeze_updates(gw);
      return Status();
    }
    if (cairo_region_t* missed = gdk_window_get_update_area(gw)) cairo_region_destroy(missed);
    gdk_window_thaw_updates(gw);
    return Status();
  });
}

void GtkWindowImpl::watch_renewals() {
  if (renewing_handler_) return;
  g_signal_connect_after(view_, "draw", G_CALLBACK(on_view_drawn), this);
  renewing_handler_ = true;
}

gboolean GtkWindowImpl::on_view_drawn(GtkWidget*, cairo_t*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!w->cut_drawing_) w->renewing_ = false;
  return FALSE;
}

// WebKit blends each paint of a transparent page over its own copy of the
// last one, so what the page stops painting would stay in that copy and come
// back with the next paint. A new size makes it start a fresh copy (its next
// draw waits for the page's new picture). The view takes turns between its
// full width and one pixel less; restore_at_layout: the next layout puts the
// full width back (another fresh copy), for a picture renewed once.
void GtkWindowImpl::fresh_store(bool restore_at_layout) {
  GtkWidget* v = GTK_WIDGET(view_);
  GtkAllocation a;
  gtk_widget_get_allocation(v, &a);
  int full = gtk_widget_get_allocated_width(win_);
  if (full <= 1) return;
  GtkAllocation next = a;
  next.width = a.width >= full ? full - 1 : full;
  gtk_widget_size_allocate(v, &next);
  if (restore_at_layout) gtk_widget_queue_resize(v);
}

// WebKit paints a page only while its view is on screen: a window shown
// before its page has painted is blank (white, or its background colour)
// until the web process catches up, seconds on a loaded machine. So a
// managed window is kept fully transparent from its map until the page says
// a frame of it is out and that frame is drawn. Only a compositor honours a
// window's opacity; without one the window shows as before.
void GtkWindowImpl::veil() {
  if (!gdk_screen_is_composited(gtk_widget_get_screen(win_))) return;
  if (!veil_handlers_) {
    g_signal_connect_after(view_, "draw", G_CALLBACK(on_veiled_draw), this);
    g_signal_connect(win_, "window-state-event", G_CALLBACK(on_window_state), this);
    auto lift = +[](GtkWindowImpl* w) -> gboolean {
      if (w->veiled_) w->unveil();
      return FALSE;
    };
    g_signal_connect_swapped(view_, "load-failed", G_CALLBACK(lift), this);
    g_signal_connect_swapped(view_, "web-process-terminated", G_CALLBACK(lift), this);
    veil_handlers_ = true;
  }
  veiled_ = true;
  page_painted_ = false;
  gtk_widget_set_opacity(win_, 0.0);
  arm_veil_deadline();
}

void GtkWindowImpl::unveil() {
  veiled_ = false;
  page_painted_ = false;
  if (veil_deadline_ != 0) g_source_remove(veil_deadline_);
  veil_deadline_ = 0;
  gtk_widget_set_opacity(win_, 1.0);
}

// A page that never says it painted must not keep its window out of sight:
// a failed load or a lost web process lifts the veil at once, and this
// deadline covers a page that hangs. A web process that still answers is
// slow, not hung (a loaded machine takes tens of seconds to start it and
// paint the first pages): lifting the veil then would show a blank window,
// so it is waited for, up to a last limit. A minimized window waits: its
// page paints once restored.
void GtkWindowImpl::arm_veil_deadline() {
  if (veil_deadline_ != 0) g_source_remove(veil_deadline_);
  veil_armed_at_us_ = g_get_monotonic_time();
  veil_deadline_ = g_timeout_add(
      kVeilDeadlineMs,
      [](gpointer self) -> gboolean {
        auto* w = static_cast<GtkWindowImpl*>(self);
        if (!w->veiled_ || w->minimized()) {
          w->veil_deadline_ = 0;
          return G_SOURCE_REMOVE;
        }
        gint64 waited_ms = (g_get_monotonic_time() - w->veil_armed_at_us_) / 1000;
        if (webkit_web_view_get_is_web_process_responsive(w->view_) && waited_ms < kVeilLastLimitMs)
          return G_SOURCE_CONTINUE;
        w->veil_deadline_ = 0;
        w->unveil();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWindowImpl::on_page_painted() {
  // The frame is in the view's store by now (it came before this word on
  // the same channel); draw it, then tell the program and lift the veil.
  if (!painted_handler_) {
    g_signal_connect_after(view_, "draw", G_CALLBACK(on_painted_draw), this);
    painted_handler_ = true;
  }
  painted_untold_ = true;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
  if (!veiled_) return;
  page_painted_ = true;
}

gboolean GtkWindowImpl::on_painted_draw(GtkWidget*, cairo_t*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!w->painted_untold_ || w->cut_drawing_) return FALSE;
  w->painted_untold_ = false;
  // Told once the drawn picture is on the X server, so that work the program
  // starts then does not hold it back in our queue.
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* w = static_cast<GtkWindowImpl*>(self);
        gdk_display_sync(gtk_widget_get_display(w->win_));
        w->host_->emit_window_event({w->label_, WindowEventKind::PagePainted, false});
        return G_SOURCE_REMOVE;
      },
      w);
  return FALSE;
}

gboolean GtkWindowImpl::on_veiled_draw(GtkWidget*, cairo_t*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!w->veiled_ || !w->page_painted_) return FALSE;
  // After the paint has reached the window: an opacity change sent from
  // inside the draw would go out before the drawn picture.
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* w = static_cast<GtkWindowImpl*>(self);
        if (w->veiled_ && w->page_painted_) w->unveil();
        return G_SOURCE_REMOVE;
      },
      w);
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  bool restored = (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
                  (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0;
  if (restored && w->veiled_) w->arm_veil_deadline();
  return FALSE;
}

Status GtkWindowImpl::request_user_attention() {
  return op([this] {
    if (gtk_window_is_active(GTK_WINDOW(win_)) && !minimized()) return Status();
    gtk_window_set_urgency_hint(GTK_WINDOW(win_), TRUE);
    return Status();
  });
}

Status GtkWindowImpl::set_icon(const Image& icon) {
  return op([this, icon] {
    GList* icons = icon_list_from(icon);
    if (icons == nullptr) return Status(err("invalid icon image"));
    gtk_window_set_icon_list(GTK_WINDOW(win_), icons);
    g_list_free_full(icons, g_object_unref);
    return Status();
  });
}

namespace {

const char* grab_status_text(GdkGrabStatus s) {
  switch (s) {
    case GDK_GRAB_ALREADY_GRABBED:
      return "another program holds the keyboard";
    case GDK_GRAB_INVALID_TIME:
      return "the grab time is invalid";
    case GDK_GRAB_NOT_VIEWABLE:
      return "the window is not viewable";
    case GDK_GRAB_FROZEN:
      return "the keyboard is frozen by another grab";
    case GDK_GRAB_FAILED:
      return "the grab failed";
    default:
      return "unknown grab status";
  }
}

}  // namespace

Status GtkWindowImpl::grab_keyboard() {
  return op([this]() -> Status {
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (gw == nullptr) return err("the window has no surface yet");
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(win_));
    // owner_events: keys still go to the window of ours they are meant for.
    GdkGrabStatus st = gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr,
                                     nullptr, nullptr);
    if (st != GDK_GRAB_SUCCESS) {
      // Posted from another thread, the answer is lost: say it here.
      std::string why = fmt::format("keyboard grab refused: {}", grab_status_text(st));
      err_line("Tarvo: {} ({})", why, label_);
      return err(why);
    }
    keyboard_grabbed_ = true;
    return Status();
  });
}

// While we hold the keyboard the root's key grabs see nothing: the global
// hotkeys get their keys from here, and the page never sees them.
gboolean GtkWindowImpl::on_grabbed_key(GtkWidget*, GdkEventKey* e, gpointer self) {
  if (!static_cast<GtkWindowImpl*>(self)->keyboard_grabbed_) return FALSE;
  x11::X11Hotkeys* hotkeys = x11::grabbed_key_sink();
  if (hotkeys == nullptr) return FALSE;
  return hotkeys->key_event(e->type == GDK_KEY_PRESS, e->hardware_keycode, e->state);
}

Status GtkWindowImpl::release_keyboard() {
  return op([this] {
    // The seat's ungrab ends any grab of ours, so only one we took is ended.
    if (!keyboard_grabbed_) return Status();
    keyboard_grabbed_ = false;
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(win_)));
    return Status();
  });
}

Result<bool> GtkWindowImpl::is_minimized() {
  return query<bool>([this] { return Result<bool>(minimized()); });
}

Result<bool> GtkWindowImpl::is_visible() {
  return query<bool>([this] { return Result<bool>(bool(gtk_widget_get_visible(win_))); });
}

Result<double> GtkWindowImpl::scale_factor() {
  return query<double>(
      [this] { return Result<double>(desktop_scale_of(gtk_widget_get_scale_factor(win_))); });
}

Result<Point> GtkWindowImpl::outer_position() {
  return query<Point>([this]() -> Result<Point> {
    int scale = gtk_widget_get_scale_factor(win_);
    GdkRectangle r = outer_logical_rect();
    return Point{r.x * scale, r.y * scale};
  });
}

Result<Size> GtkWindowImpl::outer_size() {
  return query<Size>([this]() -> Result<Size> {
    int scale = gtk_widget_get_scale_factor(win_);
    int w = 0, h = 0;
    outer_logical_size(&w, &h);
    return Size{uint32_t(w * scale), uint32_t(h * scale)};
  });
}

Result<std::optional<Monitor>> GtkWindowImpl::current_monitor() {
  return query<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    GdkDisplay* d = gtk_widget_get_display(win_);
    GdkMonitor* m = nearest_monitor();
    if (m == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(m, m == primary_gdk_monitor(d)));
  });
}

Result<std::optional<Monitor>> GtkWindowImpl::primary_monitor() {
  return query<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    GdkDisplay* d = gtk_widget_get_display(win_);
    GdkMonitor* m = primary_gdk_monitor(d);
    if (m == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(m, true));
  });
}

Result<std::vector<Monitor>> GtkWindowImpl::available_monitors() {
  return query<std::vector<Monitor>>([this]() -> Result<std::vector<Monitor>> {
    return all_monitors(gtk_widget_get_display(win_));
  });
}

Result<WindowId> GtkWindowImpl::native_handle() {
  return query<WindowId>([this]() -> Result<WindowId> {
    gtk_widget_realize(win_);
    GdkWindow* gw = gtk_widget_get_window(win_);
    if (gw == nullptr) return err("window has no native handle");
    return WindowId(GDK_WINDOW_XID(gw));
  });
}

// The monitor nearest to the window's outer rectangle, hidden or not.
GdkMonitor* GtkWindowImpl::nearest_monitor() {
  GdkDisplay* d = gtk_widget_get_display(win_);
  int n = gdk_display_get_n_monitors(d);
  if (n == 0) return nullptr;
  GdkRectangle r = outer_logical_rect();
  GdkMonitor* best = nullptr;
  long best_score = 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // Overlap area first; with no overlap, the smallest gap (negative).
    long ox = long(std::min(r.x + r.width, g.x + g.width)) - std::max(r.x, g.x);
    long oy = long(std::min(r.y + r.height, g.y + g.height)) - std::max(r.y, g.y);
    long score = ox > 0 && oy > 0 ? ox * oy : std::min(ox, 0L) + std::min(oy, 0L);
    if (best == nullptr || score > best_score) {
      best = m;
      best_score = score;
    }
  }
  return best;
}

// The outer rectangle in logical pixels: the frame once the window manager
// has framed the window, else the window itself with the frame it had.
GdkRectangle GtkWindowImpl::outer_logical_rect() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  GdkRectangle r{0, 0, 0, 0};
  if (gw != nullptr && gtk_widget_get_mapped(win_)) {
    gdk_window_get_frame_extents(gw, &r);
    return r;
  }
  gtk_window_get_position(GTK_WINDOW(win_), &r.x, &r.y);
  gtk_window_get_size(GTK_WINDOW(win_), &r.width, &r.height);
  if (gtk_window_get_decorated(GTK_WINDOW(win_)) && !popup_) {
    r.width += frame_.left + frame_.right;
    r.height += frame_.top + frame_.bottom;
  }
  return r;
}

// Moves the outer rectangle to the middle of its monitor's work area, in
// physical pixels, each half-difference truncated toward zero.
bool GtkWindowImpl::centre_now() {
  GdkMonitor* m = nearest_monitor();
  if (m == nullptr) return false;
  int scale = gtk_widget_get_scale_factor(win_);
  GdkRectangle wa;
  gdk_monitor_get_workarea(m, &wa);
  GdkRectangle r = outer_logical_rect();
  long x = long(wa.x) * scale + (long(wa.width) * scale - long(r.width) * scale) / 2;
  long y = long(wa.y) * scale + (long(wa.height) * scale - long(r.height) * scale) / 2;
  gtk_window_move(GTK_WINDOW(win_), int(x / scale), int(y / scale));
  return true;
}

// Called when the window is mapped: learn its frame, finish a centring.
// WebKit drops the stored picture of a view whose window is not active two
// seconds after each draw, and the next draw then waits while the page is
// painted whole into a new one: for the full-screen overlay about a
// core-second at 4K, every few snips, the next trigger press waiting behind
// it. A popup is never made active by the window manager, so GTK is told it
// has the focus, which WebKit reads as active. No keyboard focus moves on
// the server: the keys still go where they went.
void GtkWindowImpl::keep_picture() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr || gtk_window_is_active(GTK_WINDOW(win_))) return;
  GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
  e->focus_change.in = TRUE;
  e->focus_change.window = GDK_WINDOW(g_object_ref(gw));
  gtk_widget_send_focus_change(win_, e);
  gdk_event_free(e);
}

void GtkWindowImpl::on_mapped() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (popup_ && transparent_) keep_picture();
  if (gw == nullptr || popup_) return;
  settle_start_state();
  GdkRectangle outer, inner;
  gdk_window_get_frame_extents(gw, &outer);
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  inner = {x, y, gdk_window_get_width(gw), gdk_window_get_height(gw)};
  if (outer.width >= inner.width && outer.height >= inner.height) {
    frame_.left = inner.x - outer.x;
    frame_.top = inner.y - outer.y;
    frame_.right = outer.width - inner.width - frame_.left;
    frame_.bottom = outer.height - inner.height - frame_.top;
  }
  if (centre_on_map_) {
    centre_on_map_ = false;
    centre_now();
  }
}

// What the window manager says (WM_STATE), not what we asked for: i3 never
// iconifies, and a window it shows is no minimized one.
bool GtkWindowImpl::minimized() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return false;
  bool iconified = (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (popup_) return iconified;  // no window manager holds a popup
  return counts_as_minimized(wm_state(), iconified);
}

void GtkWindowImpl::outer_logical_size(int* w, int* h) {
  GdkRectangle r = outer_logical_rect();
  *w = r.width;
  *h = r.height;
}

void GtkWindowImpl::compositing_changed(bool) {
  if (cut_to_picture_) cut_soon();
}

gboolean GtkWindowImpl::on_cut_draw(GtkWidget*, cairo_t*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!w->cut_drawing_) w->cut_soon();
  return FALSE;
}

// After the draw has reached the window, and once for a run of draws.
void GtkWindowImpl::cut_soon() {
  if (cut_idle_ != 0) return;
  cut_idle_ = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) -> gboolean {
        auto* w = static_cast<GtkWindowImpl*>(self);
        w->cut_idle_ = 0;
        w->cut_to_alpha();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Without a compositor a 32-bit window is drawn unblended, its clear parts
// black: the window is cut to what its page paints. The view's picture is
// drawn again off screen to read its alpha; the window's own pixels cannot
// serve, since a shaped window keeps nothing outside its shape.
namespace {

// The pixels a window keeps when cut to its picture: the painted ones and
// the clear ones they enclose. The bird is drawn as an outline, and a click
// inside it must still reach the window (a click outside a window's shape
// never does); only the clear area joined to the window's edge goes.
std::vector<uint8_t> outline_filled(const unsigned char* data, int stride, int w, int h) {
  std::vector<uint8_t> kept(size_t(w) * h, 1);
  std::vector<int> todo;
  auto clear_at = [&](int x, int y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    return (row[x] >> 24) < 128;
  };
  auto reach = [&](int x, int y) {
    size_t i = size_t(y) * w + x;
    if (kept[i] && clear_at(x, y)) {
      kept[i] = 0;
      todo.push_back(int(i));
    }
  };
  for (int x = 0; x < w; ++x) {
    reach(x, 0);
    reach(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    reach(0, y);
    reach(w - 1, y);
  }
  while (!todo.empty()) {
    int i = todo.back();
    todo.pop_back();
    int x = i % w, y = i / w;
    if (x > 0) reach(x - 1, y);
    if (x + 1 < w) reach(x + 1, y);
    if (y > 0) reach(x, y - 1);
    if (y + 1 < h) reach(x, y + 1);
  }
  return kept;
}

}  // namespace

void GtkWindowImpl::cut_to_alpha() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return;
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  ::Window xid = GDK_WINDOW_XID(gw);
  if (host_->composited()) {
    if (cut_set_) XShapeCombineMask(d, xid, ShapeBounding, 0, 0, None, ShapeSet);
    cut_set_ = false;
    return;
  }
  if (!gtk_widget_get_mapped(win_)) return;
  const int scale = std::max(1, gdk_window_get_scale_factor(gw));
  const int w = gdk_window_get_width(gw) * scale, h = gdk_window_get_height(gw) * scale;
  if (w <= 0 || h <= 0) return;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return;
  }
  cairo_surface_set_device_scale(img, scale, scale);
  cairo_t* cr = cairo_create(img);
  cut_drawing_ = true;
  gtk_widget_draw(GTK_WIDGET(view_), cr);
  cut_drawing_ = false;
  cairo_destroy(cr);
  cairo_surface_flush(img);
  std::vector<uint8_t> kept = outline_filled(cairo_image_surface_get_data(img),
                                             cairo_image_surface_get_stride(img), w, h);
  cairo_surface_destroy(img);
  Region r = XCreateRegion();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = kept.data() + size_t(y) * w;
    for (int x = 0; x < w;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int x0 = x;
      while (x < w && row[x]) ++x;
      XRectangle run{short(x0), short(y), (unsigned short)(x - x0), 1};
      XUnionRectWithRegion(&run, r, r);
    }
  }
  // Set on the window itself: GDK would also stop painting outside a shape
  // it knew of.
  XShapeCombineRegion(d, xid, ShapeBounding, 0, 0, r, ShapeSet);
  XDestroyRegion(r);
  cut_set_ = true;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->host_->emit_window_event({w->label_, WindowEventKind::CloseRequested, false});
  return TRUE;  // a window is never closed: its owner decides
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  gtk_window_set_urgency_hint(GTK_WINDOW(w->win_), FALSE);
  w->host_->emit_window_event({w->label_, WindowEventKind::Focused, true});
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // A popup that had the keyboard (the pen's editor) reads as active again
  // once GTK has taken the focus away, so that its picture is kept.
  if (w->popup_ && w->transparent_)
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkWindowImpl*>(self)->keep_picture();
          return G_SOURCE_REMOVE;
        },
        w);
  w->host_->emit_window_event({w->label_, WindowEventKind::Unfocused, false});
  return FALSE;
}

void GtkWindowImpl::on_realize(GtkWidget*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->apply_input_shape();
}

gboolean GtkWindowImpl::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->on_mapped();
  return FALSE;
}

}  // namespace tarvo::platform::linux_backend
