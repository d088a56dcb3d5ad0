#pragma once
#include "app/app.h"

namespace tarvo::app {

// The setup hook, run once on the main thread when the event loop starts.
Status setup_app(App& app);

}  // namespace tarvo::app
