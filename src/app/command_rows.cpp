/*
 * Builds the one table that maps a page command's name to its arguments and body. The shell's own
 * rows go in first and the subsystems then add theirs to the same table, so a name has to be
 * unique across all of them. A body with nothing to report answers JSON null.
 */
#include "app/dispatch.h"
#include "app/feedback.h"
#include "app/insights_summary.h"
#include "app/web_log.h"
#include "app/welcome.h"
#include "capture/commands.h"
#include "coop/commands.h"
#include "delivery/commands.h"
#include "pen/commands.h"
#include "perch/commands.h"
#include "settings/commands.h"

namespace tarvo::app {

void add_shell_commands(CommandTable& t) {
  t.add({"web_log", {{"msg", ArgType::String}}, [](App&, const Args& a) -> Answer {
           web_log(a.str(0));
           return Json(nullptr);
         }});
  t.add({"insights_summary", {}, [](App& app, const Args&) -> Answer {
           return raw_json_answer(insights_json(insights_summary(app)));
         }});
  t.add({"show_welcome", {}, [](App& app, const Args&) -> Answer {
           show_welcome(app);
           return Json(nullptr);
         }});
  t.add({"send_feedback", {}, [](App& app, const Args&) -> Answer {
           if (Status s = send_feedback(app); !s) return err(s.error());
           return Json(nullptr);
         }});
}

const CommandTable& command_table() {
  // The initializer runs on the first call, and C++ makes other threads wait until it is done.
  static const CommandTable table = [] {
    CommandTable t;
    add_shell_commands(t);
    settings::add_commands(t);
    capture::add_commands(t);
    pen::add_commands(t);
    delivery::add_commands(t);
    coop::add_commands(t);
    perch::add_commands(t);
    return t;
  }();
  return table;
}

}  // namespace tarvo::app
