#include "capture/hotkey_snips.h"

namespace tarvo::capture {

// The hotkey snips come with their own road; until then the hotkeys do nothing.
void snip_full_screen(app::App&) {}
void snip_window(app::App&, bool) {}

}  // namespace tarvo::capture
