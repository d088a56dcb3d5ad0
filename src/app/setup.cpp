#include "app/setup.h"

namespace tarvo::app {

// The start-up sequence joins here as its parts are built.
Status setup_app(App&) { return Status(); }

}  // namespace tarvo::app
