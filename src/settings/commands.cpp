#include "settings/commands.h"

namespace tarvo::settings {

// Rows are added here as their bodies are built.
void add_commands(app::CommandTable& /*t*/) {}

}  // namespace tarvo::settings
