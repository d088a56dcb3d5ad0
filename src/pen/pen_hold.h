#pragma once
#include "app/app.h"

namespace tarvo::pen {

// Sends on what the pen still holds.
void flush_pen(app::App& app);
// Whether the pen holds a caught snip (the markup editor is open).
bool pen_busy(app::App& app);
void hide_pen(app::App& app);

}  // namespace tarvo::pen
