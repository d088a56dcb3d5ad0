#include "perch/placement.h"

namespace tarvo::perch {

// Perch placement comes with the perch; until then the perch stays where it
// was created.
void sync_perch(app::App&) {}
void resync_perch(app::App&) {}
void follow_cursor_monitor(app::App&) {}

}  // namespace tarvo::perch
