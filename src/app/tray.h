#pragma once
#include <cstdint>
#include <string>

#include "app/app.h"

namespace tarvo::app {

// Decodes a PNG image to 8-bit RGBA.
Result<platform::Image> decode_tray_icon(const std::string& png);

// Rewrites the tray tooltip and, on a change, the hub's badge icon.
void refresh_tray(App& app, uint64_t waiting);

}  // namespace tarvo::app
