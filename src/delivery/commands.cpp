#include "delivery/commands.h"

namespace tarvo::delivery {

// Rows are added here as their bodies are built.
void add_commands(app::CommandTable& /*t*/) {}

}  // namespace tarvo::delivery
