#include "coop/hub_window.h"

namespace tarvo::coop {

// No hub window is created yet, and without a hub there is nothing to open
// or close.
Status set_hub_page_open(app::App&, bool) { return Status(); }

}  // namespace tarvo::coop
