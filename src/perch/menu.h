#pragma once
// The perch's native pop-up menu: snips, the hub, Tarvo Mode, settings,
// feedback and quit. The choice comes back as a menu event.
#include <vector>

#include "app/app.h"
#include "platform/host.h"

namespace tarvo::perch {

// The rows, in order; the session row follows whether a session is armed.
std::vector<platform::MenuItem> perch_menu_items(bool session_armed);
// Pops the menu up at the cursor over the perch. Nothing is shown without a
// perch window; failures are silent.
void perch_menu(app::App& app);

}  // namespace tarvo::perch
