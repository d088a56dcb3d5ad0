#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"

namespace tarvo::settings {
struct Settings;
}

namespace tarvo::app {

// The setup hook, run once on the main thread when the event loop starts. An
// error ends start-up (a fatal error, status 101). It builds what the user
// sees first and leaves the rest to finish_setup, once that is on screen
// (app/startup.h).
Status setup_app(App& app);

// The rest of setup: the hotkeys and hooks, the overlay, the hub, the
// housekeeping and the tray. An error ends start-up.
Status finish_setup(App& app, const settings::Settings& loaded);

// Binds the five hotkeys from the loaded record, falling back to each role's
// default; a stored text that is no accelerator at all is replaced by the
// default in settings.json. Answers (label, display text) of each role whose
// stored key did not bind, in role order.
std::vector<std::pair<std::string, std::string>> bind_startup_hotkeys(
    App& app, const settings::Settings& loaded);

}  // namespace tarvo::app
