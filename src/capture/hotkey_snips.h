#pragma once
#include "app/app.h"

namespace tarvo::capture {

void snip_full_screen(app::App& app);
// under_cursor: the top-level window under the pointer, else the one the user came from.
void snip_window(app::App& app, bool under_cursor);

}  // namespace tarvo::capture
