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
// error ends start-up (a fatal error, status 101). The hotkeys and the mouse
// hook come first; the windows, the Coop and the tray follow at once, and no
// step waits for a page to paint.
Status setup_app(App& app);

// Binds the five hotkeys from the loaded record, falling back to each role's
// default; a stored text that is no accelerator at all is replaced by the
// default in settings.json. Answers (label, display text) of each role whose
// stored key did not bind, in role order.
std::vector<std::pair<std::string, std::string>> bind_startup_hotkeys(
    App& app, const settings::Settings& loaded);

}  // namespace tarvo::app
