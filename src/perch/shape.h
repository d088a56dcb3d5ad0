#pragma once
// Where the perch window takes the mouse: only where its page draws (the
// bird, its badge, the drawer, the bubble), so that a click on its empty
// part reaches the window beneath.
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "util/result.h"

namespace tarvo::perch {

// The page's rectangles, as x, y, width, height in its own pixels, one after
// the other. An error for a list that is not whole rectangles or holds a
// negative size; the window keeps its region then.
Status perch_shape(app::App& app, const std::vector<int32_t>& rects);

}  // namespace tarvo::perch
