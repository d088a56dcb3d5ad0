#include "perch/commands.h"

namespace tarvo::perch {

// Rows are added here as their bodies are built.
void add_commands(app::CommandTable& /*t*/) {}

}  // namespace tarvo::perch
