#include "pen/commands.h"

namespace tarvo::pen {

// Rows are added here as their bodies are built.
void add_commands(app::CommandTable& /*t*/) {}

}  // namespace tarvo::pen
