#pragma once
// The hub window. The hub page owns its open or closed state: native triggers
// only ask the page (a hook), and the page's own sequences call coop_set_open.
#include "app/app.h"

namespace tarvo::coop {

// The page's own open (true) or close (false): shows the hub, or minimizes it
// so it stays on the taskbar. "coop window missing" without one.
Status coop_set_open(app::App& app, bool open);
// Runs the page's open or close hook in the coop window; nothing without one.
Status set_hub_page_open(app::App& app, bool open);
// The tray's and the perch's open-or-put-away.
void toggle_hub(app::App& app);
// Opens the hub on its Settings view.
void open_settings(app::App& app);
// Opens the Coop's archive folder in the file browser, creating the folders
// first; the folder error or the opener's error text on failure.
Status coop_open_archive(app::App& app);

}  // namespace tarvo::coop
