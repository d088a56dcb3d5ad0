#pragma once
#include <string>

#include "app/app.h"

namespace tarvo::app {

// Window events of every window: a close request never closes a window.
void handle_window_event(App& app, const platform::WindowEvent& e);
// Items of the perch's popup menu, by id.
void handle_perch_menu_event(App& app, const std::string& id);
// Every native menu's items: the tray's go to the tray, the rest to the perch.
void handle_menu_event(App& app, const std::string& id);
// Restores the system cursors, then ends the program with status 0.
void quit_app(App& app);

}  // namespace tarvo::app
