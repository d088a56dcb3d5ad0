#include "pen/commands.h"

#include "pen/export.h"

namespace tarvo::pen {

void add_commands(app::CommandTable& t) {
  // The one command that answers later: its dialog must not hold up the loop.
  t.add(app::CommandRow::async("pen_export", {{"marks", app::ArgType::MarkList}}, pen_export));
}

}  // namespace tarvo::pen
