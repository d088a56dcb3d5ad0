#pragma once
#include <optional>

#include "app/app.h"
#include "pen/pen_state.h"

namespace tarvo::pen {

// Sends on what the pen still holds.
void flush_pen(app::App& app);
// Whether the pen holds a caught snip (the markup editor is open).
bool pen_busy(app::App& app);
void hide_pen(app::App& app);

// Moves a caught hold out, leaving the pen empty; an uncaught hold stays.
std::optional<PenHold> take_caught_pen(app::App& app);

// When one of this program's windows is in front, the last window of another
// program gets the focus back.
void focus_hand_back(app::App& app);

}  // namespace tarvo::pen
