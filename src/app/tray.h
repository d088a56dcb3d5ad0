#pragma once
#include <cstdint>

#include "app/app.h"

namespace tarvo::app {

// Rewrites the tray tooltip and, on a change, the hub's badge icon.
void refresh_tray(App& app, uint64_t waiting);

}  // namespace tarvo::app
