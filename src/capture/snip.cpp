#include "capture/snip.h"

namespace tarvo::capture {

// The snip road comes with the capture work; until then a gesture freezes
// nothing and its end cuts nothing.
void begin_snip(app::App&, const std::string&) {}
void finish_cut(app::App&) {}

}  // namespace tarvo::capture
