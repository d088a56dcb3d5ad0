#include "perch/pointer.h"

namespace tarvo::perch {

// Only an armed session installs the cursors, and none can be armed yet.
void install_session_pointer() {}

}  // namespace tarvo::perch
