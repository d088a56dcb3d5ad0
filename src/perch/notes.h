#pragma once
#include <string>

#include "app/app.h"

namespace tarvo::perch {

// Shows a note (program-written HTML) in the perch page. Any thread.
void perch_note(app::App& app, const std::string& message);
void show_perch_note(app::App& app, const std::string& message, bool band);
// Sleeps 3 s, then hands the notice to perch_note.
void startup_notice_timer(app::App& app, const std::string& notice);

}  // namespace tarvo::perch
