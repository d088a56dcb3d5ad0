#pragma once
// The welcome card: shown at start until the welcome has been seen, and again
// whenever the hub asks.
#include <string>

#include "app/app.h"

namespace tarvo::settings {
struct Settings;
}

namespace tarvo::app {

// What the card names, computed from the settings as the page computes them
// from get_settings.
struct WelcomeLabels {
  std::string summon;    // "Ctrl+Space"
  std::string modifier;  // "Alt", or empty while the fast lane is off
  std::string mouse;     // "back side button", or empty while the spare button is off
};
WelcomeLabels welcome_labels(const settings::Settings& s);

// Shows the card whatever seen_welcome holds and refreshes its bindings.
// Never fails: what cannot be done is skipped.
void show_welcome(App& app);

}  // namespace tarvo::app
