// The tray icon and the menus: the tray's own menu and the pop-up menus of
// the windows, whose items report to the host's menu events.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gtk_host_private.h"
#include "util/log.h"

namespace tarvo::platform::linux_backend {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkHost* host) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& it : items) {
    GtkWidget* mi = it.id.empty() && it.text.empty()
                        ? gtk_separator_menu_item_new()
                        : gtk_menu_item_new_with_label(it.text.c_str());
    gtk_widget_set_sensitive(mi, it.enabled);
    if (!it.id.empty()) {
      auto* id = new std::string(it.id);
      g_signal_connect_data(
          mi, "activate", G_CALLBACK((+[](GtkMenuItem*, gpointer p) {
            auto* pair = static_cast<std::pair<GtkHost*, std::string>*>(p);
            // The release or key press that picked the row.
            if (guint32 t = gtk_get_current_event_time(); t != GDK_CURRENT_TIME)
              pair->first->user_asked_at(t);
            pair->first->emit_menu_event(pair->second);
          })),
          new std::pair<GtkHost*, std::string>(host, *id),
          [](gpointer p, GClosure*) { delete static_cast<std::pair<GtkHost*, std::string>*>(p); },
          GConnectFlags(0));
      delete id;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  return menu;
}

namespace {

// Each request builds a new menu: the shown one goes once it closes. An
// item's activate comes after the menu's deactivate, so not at once.
void destroy_when_closed(GtkWidget* menu) {
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                     g_idle_add(
                         [](gpointer p) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(p));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                   }),
                   nullptr);
}

gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
  auto* tray = static_cast<GtkHost::Tray*>(p);
  TrayButton b = e->button == 1   ? TrayButton::Left
                 : e->button == 2 ? TrayButton::Middle
                                  : TrayButton::Right;
  TrayButtonState s = e->type == GDK_BUTTON_RELEASE ? TrayButtonState::Up : TrayButtonState::Down;
  tray->host->user_asked_at(e->time);
  if (tray->on_click) tray->on_click({b, s});
  if (b == TrayButton::Right && s == TrayButtonState::Up && !tray->items.empty()) {
    GtkWidget* menu = build_menu(tray->items, tray->host);
    destroy_when_closed(menu);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(e));
  }
  return FALSE;
}

// The status icon is made shown, the first time it is to be shown. One made
// hidden and shown later is docked by the tray host behind GDK's back: GDK
// then counts a map it never prepared for (a Gdk-CRITICAL about thawing
// toplevel updates). Once docked, hiding and showing it again is fine.
Status show_tray_icon(GtkHost::Tray* t) {
  if (t->icon != nullptr) {
    gtk_status_icon_set_visible(t->icon, TRUE);
    return Status();
  }
  t->icon = gtk_status_icon_new_from_pixbuf(t->picture);
  if (t->icon == nullptr) return err("failed to create the tray icon");
  gtk_status_icon_set_tooltip_text(t->icon, t->tooltip.c_str());
  g_signal_connect(t->icon, "button-press-event", G_CALLBACK(on_tray_button), t);
  g_signal_connect(t->icon, "button-release-event", G_CALLBACK(on_tray_button), t);
  return Status();
}

}  // namespace

Status GtkHost::create_tray(const TraySpec& tray, std::function<void(TrayClick)> on_click) {
  GdkPixbuf* pb = pixbuf_from(tray.icon);
  if (pb == nullptr) return err("invalid tray icon image");
  auto t = std::make_unique<Tray>();
  t->picture = pb;
  t->tooltip = tray.tooltip;
  t->items = tray.menu;
  t->on_click = std::move(on_click);
  t->host = this;
  if (tray.visible)
    if (Status s = show_tray_icon(t.get()); !s) return s;
  trays_[tray.id] = std::move(t);
  return Status();
}

Status GtkHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return err(fmt::format("no tray icon {}", id));
  it->second->tooltip = tooltip;
  if (it->second->icon != nullptr)
    gtk_status_icon_set_tooltip_text(it->second->icon, tooltip.c_str());
  return Status();
}

Status GtkHost::set_tray_visible(const std::string& id, bool visible) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return err(fmt::format("no tray icon {}", id));
  if (visible) return show_tray_icon(it->second.get());
  if (it->second->icon != nullptr) gtk_status_icon_set_visible(it->second->icon, FALSE);
  return Status();
}

Status GtkHost::set_tray_icon(const std::string& id, const Image& icon) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return err(fmt::format("no tray icon {}", id));
  GdkPixbuf* pb = pixbuf_from(icon);
  if (pb == nullptr) return err("invalid tray icon image");
  g_object_unref(it->second->picture);
  it->second->picture = pb;
  if (it->second->icon != nullptr) gtk_status_icon_set_from_pixbuf(it->second->icon, pb);
  return Status();
}

G_GNUC_END_IGNORE_DEPRECATIONS

namespace {

void forget(GdkEvent*& e) {
  if (e != nullptr) gdk_event_free(e);
  e = nullptr;
}

}  // namespace

void GtkWindowImpl::watch_menu_button() {
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_menu_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_menu_button), this);
}

gboolean GtkWindowImpl::on_menu_button(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (e->button != GDK_BUTTON_SECONDARY) return FALSE;
  if (e->type == GDK_BUTTON_PRESS) {
    forget(w->menu_release_);
    forget(w->menu_press_);
    w->menu_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
    w->menu_asked_ = false;
  } else if (e->type == GDK_BUTTON_RELEASE && w->menu_press_ != nullptr &&
             w->menu_release_ == nullptr) {
    w->menu_release_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
    if (w->menu_asked_) {
      w->menu_asked_ = false;
      std::vector<MenuItem> items = std::move(w->menu_waiting_);
      w->menu_waiting_.clear();
      (void)w->popup_page_menu(items, w->host_);
    }
  }
  // The page still gets the button.
  return FALSE;
}

Status GtkWindowImpl::popup_page_menu(const std::vector<MenuItem>& items, GtkHost* host) {
  if (menu_press_ != nullptr && menu_release_ == nullptr) {
    menu_waiting_ = items;
    menu_asked_ = true;
    return Status();
  }
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return err(fmt::format("window {} is not on screen", label_));
  GtkWidget* menu = build_menu(items, host);
  gtk_menu_attach_to_widget(GTK_MENU(menu), win_, nullptr);
  destroy_when_closed(menu);
  // One press and release open one menu; a later request (the menu key)
  // has neither.
  GdkEvent* trigger = menu_release_ != nullptr ? menu_release_ : gtk_get_current_event();
  menu_release_ = nullptr;
  forget(menu_press_);
  if (trigger != nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
    gdk_event_free(trigger);
    return Status();
  }
  // No event at all: anchor the menu at the pointer over the window.
  GdkDevice* ptr = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw)));
  int px = 0, py = 0;
  if (ptr != nullptr) gdk_window_get_device_position(gw, ptr, &px, &py, nullptr);
  GdkRectangle at{px, py, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
  return Status();
}

Status GtkHost::popup_menu(const std::string& window_label, const std::vector<MenuItem>& items) {
  auto* w = static_cast<GtkWindowImpl*>(window(window_label));
  if (w == nullptr) return err(fmt::format("no window {}", window_label));
  return w->popup_page_menu(items, this);
}

}  // namespace tarvo::platform::linux_backend
