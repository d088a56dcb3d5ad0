#pragma once
#include "app/app.h"

namespace tarvo::perch {

// 2.8 s from now, asks the coaching question in the perch page. Touches no
// state; without a perch window nothing is asked.
void perch_coach_timer(app::App& app);

}  // namespace tarvo::perch
