#pragma once
// Failed saves said on the perch: once, in the failure style, until a save of
// the same kind succeeds again, so a full disk does not flood the perch.
#include <string>

#include "app/app.h"

namespace tarvo::perch {

enum class SaveKind { Snip, Settings, Coop };

// The plain text the user is told (the overlay's pill shows the snip's).
std::string save_failure_text(SaveKind kind);
// Any thread, with any lock held: the note is handed on from the main loop.
void note_save_failed(app::App& app, SaveKind kind);
void note_save_succeeded(SaveKind kind);

}  // namespace tarvo::perch
