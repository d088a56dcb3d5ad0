#include "capture/follow.h"

namespace tarvo::capture {

// The follow bird comes with session mode; with no session there is nothing
// to follow.
void follow_start(app::App&, const std::string&) {}
void follow_stop(app::App&) {}
void follow_nudge(app::App&) {}
void schedule_follow_start(app::App&, const std::string&) {}
void rescue_cut_gate(app::App&) {}

}  // namespace tarvo::capture
