#include "capture/commands.h"

namespace tarvo::capture {

// Rows are added here as their bodies are built.
void add_commands(app::CommandTable& /*t*/) {}

}  // namespace tarvo::capture
