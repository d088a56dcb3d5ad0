#include "app/events.h"

namespace tarvo::app {

// No window or menu exists before the setup sequence creates them, so there
// is nothing to route yet.
void handle_window_event(App&, const platform::WindowEvent&) {}
void handle_perch_menu_event(App&, const std::string&) {}

}  // namespace tarvo::app
