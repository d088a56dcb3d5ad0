#include "perch/commands.h"

#include "perch/menu.h"
#include "perch/placement.h"
#include "perch/session.h"
#include "perch/shape.h"

namespace tarvo::perch {

using app::ArgType;
using app::Json;

void add_commands(app::CommandTable& t) {
  // The perch's foot button.
  t.add({"start_session", {}, [](app::App& a, const app::Args&) -> app::Answer {
           if (!session_armed(a)) arm_session(a);
           return Json(nullptr);
         }});
  t.add({"end_session", {}, [](app::App& a, const app::Args&) -> app::Answer {
           if (session_armed(a)) disarm_session(a);
           return Json(nullptr);
         }});
  // The hub: opening it is activity, closing it ends the session.
  t.add({"session_sync",
         {{"open", ArgType::Bool}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           if (args.boolean(0))
             touch_session(a);
           else
             disarm_session(a);
           return Json(nullptr);
         }});
  // The perch page: its drawer, the height it needs, its menu.
  t.add({"perch_drawer",
         {{"open", ArgType::Bool}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           perch_drawer(a, args.boolean(0));
           return Json(nullptr);
         }});
  t.add({"perch_fit",
         {{"height", ArgType::I32}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           perch_fit(a, args.i32(0));
           return Json(nullptr);
         }});
  // Where the page draws, so the rest of the window lets clicks through.
  t.add({"perch_shape",
         {{"rects", ArgType::I32List}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           if (Status s = perch_shape(a, args.i32s(0)); !s) return err(s.error());
           return Json(nullptr);
         }});
  t.add({"perch_menu", {}, [](app::App& a, const app::Args&) -> app::Answer {
           perch_menu(a);
           return Json(nullptr);
         }});
  t.add({"session_touch", {}, [](app::App& a, const app::Args&) -> app::Answer {
           touch_session(a);
           return Json(nullptr);
         }});
}

}  // namespace tarvo::perch
