#pragma once
#include <string>

#include "app/app.h"

namespace tarvo::app {

// Window events of every window.
void handle_window_event(App& app, const platform::WindowEvent& e);
// Items of the perch's popup menu.
void handle_perch_menu_event(App& app, const std::string& id);

}  // namespace tarvo::app
