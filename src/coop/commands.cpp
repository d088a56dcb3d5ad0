#include "coop/commands.h"

namespace tarvo::coop {

// Rows are added here as their bodies are built.
void add_commands(app::CommandTable& /*t*/) {}

}  // namespace tarvo::coop
