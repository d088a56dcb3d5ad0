#pragma once
#include "app/app.h"

namespace tarvo::coop {

// Opens or closes the hub through the hub page's own sequence.
Status set_hub_page_open(app::App& app, bool open);

}  // namespace tarvo::coop
