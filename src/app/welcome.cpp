/*
 * Works out the key and mouse names on the welcome card and brings the card up with them.
 * show_welcome creates the window if needed, places and shows it, then reads the current settings
 * and pushes the labels into the page.
 */
#include "app/welcome.h"

#include "app/windows.h"
#include "settings/accelerator.h"
#include "settings/fast_lane.h"
#include "settings/settings.h"
#include "util/script_literal.h"

namespace tarvo::app {

WelcomeLabels welcome_labels(const settings::Settings& s) {
  WelcomeLabels out;
  out.summon = settings::display_accelerator(s.hotkey);
  // A label left empty is how the page learns that the binding is off.
  if (s.fast_modifier_enabled) out.modifier = settings::display_fast_modifier(s.fast_modifier);
  if (s.mb4_enabled) {
    // Any value other than "x2" and "middle" is named as the back button.
    out.mouse = s.mouse_button == "x2"       ? "forward side button"
                : s.mouse_button == "middle" ? "middle click"
                                             : "back side button";
  }
  return out;
}

void show_welcome(App& app) {
  (void)create_welcome_window(app);  // nothing new when it exists
  platform::Window* w = app.host().window(kWelcomeLabel);
  if (w == nullptr) return;
  place_window(*w);
  (void)w->show();
  (void)w->set_focus();
  WelcomeLabels labels;
  {
    // The lock covers only the label computation and is released before the page scripts run.
    auto s = app.state<settings::SettingsState>().lock();
    labels = welcome_labels(s->settings);
  }
  // The page loaded once; a re-show refreshes it through its hooks.
  (void)w->eval(
      fmt::format("window.__setHotkey && window.__setHotkey({})", script_literal(labels.summon)));
  (void)w->eval(fmt::format("window.__setFastLane && window.__setFastLane({}, {})",
                            script_literal(labels.modifier), script_literal(labels.mouse)));
}

}  // namespace tarvo::app
