#pragma once
// The page commands whose bodies live in this subsystem.
#include "app/dispatch.h"

namespace tarvo::perch {

void add_commands(app::CommandTable& t);

}  // namespace tarvo::perch
