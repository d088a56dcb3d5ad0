#pragma once
// What start-up leaves behind: a request to open the hub that comes before
// its page can hear it (a second launch, a menu, the tray) is kept until the
// page has loaded.
#include <functional>
#include <string>

#include "app/app.h"

namespace tarvo::app {

struct StartupState {
  static constexpr const char* kStateName = "StartupState";
  bool hub_loaded = false;
  bool hub_open_wanted = false;
};

// The hub's page has loaded, as the host tells it.
void hub_page_loaded(App& app);

// Opens the hub now, or as soon as its page has loaded. Never closes it.
void open_hub(App& app);

// The tray's click: opens or puts away the hub, or opens it once its page
// has loaded when it has not yet.
void toggle_hub_when_loaded(App& app);

}  // namespace tarvo::app
