#pragma once
#include "app/app.h"

namespace tarvo::capture {

// Keeps the hub on top while pinned or in a session, below the overlay.
void apply_coop_on_top(app::App& app);
void keep_overlay_topmost(app::App& app);

}  // namespace tarvo::capture
