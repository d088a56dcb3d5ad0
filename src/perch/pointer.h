#pragma once

namespace tarvo::perch {

// Installs the three session cursors system-wide.
void install_session_pointer();

}  // namespace tarvo::perch
