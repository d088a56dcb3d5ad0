/*
 * Builds the perch's menu rows from the session state and shows them on the main thread, at once
 * when the caller is already there and by posting otherwise.
 */
#include "perch/menu.h"

#include "perch/session.h"

namespace tarvo::perch {

std::vector<platform::MenuItem> perch_menu_items(bool armed) {
  return {
      {"perch_snip_window", "Snip a window", true},
      {"perch_fullscreen", "Snip the full screen", true},
      {"perch_scroll", "Scrolling snip \u2014 soon", false},
      {"", "", true},
      {"perch_open", "Open the hub", true},
      {"perch_session", armed ? "End Tarvo Mode" : "Start Tarvo Mode", true},
      {"perch_settings", "Settings\u2026", true},
      {"perch_feedback", "Send feedback\u2026", true},
      {"perch_quit", "Quit", true},
  };
}

void perch_menu(app::App& app) {
  std::vector<platform::MenuItem> items = perch_menu_items(session_armed(app));
  // The closure holds its own copies of the rows and the pointer, because a posted run can outlive
  // this call.
  app::App* a = &app;
  // Menus are built on the main thread, where the perch window lives.
  auto show = [a, items] {
    if (a->host().window("perch") == nullptr) return;
    (void)a->host().popup_menu("perch", items);
  };
  if (app.host().on_main_thread())
    show();
  else
    app.host().post(show);
}

}  // namespace tarvo::perch
