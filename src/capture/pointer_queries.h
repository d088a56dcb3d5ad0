#pragma once
// What the overlay page asks while it draws: the hook's drag, and the pointer
// for the follow bird.
#include "app/dispatch.h"
#include "capture/follow_flight.h"
#include "platform/types.h"

namespace tarvo::capture {

// active, x1, y1, x2, y2 (image pixels of the frozen frame), diverting.
app::Json mb4_poll();
// x, y, on_monitor, own, ox, oy, ow, oh, ibeam; in the overlay's CSS pixels.
app::Json cursor_pos(app::App& app);

// The pointer at cur (screen pixels) as the bird sees it, for a page whose
// top-left corner is at origin, scale device pixels to its pixel: our own
// window under it and whether the text cursor shows. on_monitor is left to
// the caller.
FlightPointer pointer_for_bird(app::App& app, platform::Point cur, platform::Point origin,
                               double scale);

}  // namespace tarvo::capture
