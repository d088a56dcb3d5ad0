#include "app/tray.h"

namespace tarvo::app {

// No tray icon or hub badge is built yet: nothing to refresh.
void refresh_tray(App&, uint64_t) {}

}  // namespace tarvo::app
