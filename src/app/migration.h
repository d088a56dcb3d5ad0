#pragma once
#include "app/app.h"

namespace tarvo::app {

// Moves the Coop folder and settings.json from the roaming data folder into the
// local one, when the local one does not have them yet. Never copies or
// overwrites; reports each move or failure on its own line.
void migrate_roaming_to_local(App& app);

}  // namespace tarvo::app
