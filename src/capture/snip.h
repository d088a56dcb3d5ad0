#pragma once
// The freeze snip's start and the end of a mouse gesture, both on the main thread.
#include <string>

#include "app/app.h"

namespace tarvo::capture {

// trigger: "mouse" (posted by the mouse hook at every gesture start) or "keyboard".
void begin_snip(app::App& app, const std::string& trigger);
// Posted by the mouse hook when a gesture ends.
void finish_cut(app::App& app);

}  // namespace tarvo::capture
