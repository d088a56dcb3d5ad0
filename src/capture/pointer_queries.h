#pragma once
// What the overlay page asks while it draws: the hook's drag, and the pointer
// for the follow bird.
#include "app/dispatch.h"

namespace tarvo::capture {

// active, x1, y1, x2, y2 (image pixels of the frozen frame), diverting.
app::Json mb4_poll();
// x, y, on_monitor, own, ox, oy, ow, oh, ibeam; in the overlay's CSS pixels.
app::Json cursor_pos(app::App& app);

}  // namespace tarvo::capture
