/*
 * Ties command names to the capture functions, so that a handler only unpacks arguments and turns
 * the outcome into an answer. Handlers whose function reports no result answer null even when it
 * did nothing.
 */
#include "capture/commands.h"

#include "capture/courier.h"
#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "capture/pointer_queries.h"
#include "capture/snip.h"

namespace tarvo::capture {

using app::ArgType;
using app::Json;

void add_commands(app::CommandTable& t) {
  t.add({"commit_crop",
         {{"x", ArgType::U32},
          {"y", ArgType::U32},
          {"width", ArgType::U32},
          {"height", ArgType::U32}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           // Arguments are read by position: 0 to 3 follow the order of the list above, so reorder
           // both together.
           Status s = commit_crop(a, args.u32(0), args.u32(1), args.u32(2), args.u32(3));
           if (!s) return err(s.error());
           return Json(nullptr);
         }});
  t.add({"dismiss_overlay", {}, [](app::App& a, const app::Args&) -> app::Answer {
           dismiss_overlay(a);
           return Json(nullptr);
         }});
  // The follow bird's page: neither counts as session activity.
  t.add({"follow_ready", {}, [](app::App& a, const app::Args&) -> app::Answer {
           // Opens the cut gate, but only while the session is armed.
           follow_ready(a);
           return Json(nullptr);
         }});
  t.add({"follow_hop", {}, [](app::App& a, const app::Args&) -> app::Answer {
           // Restarts the follow as "resume" on the cursor's monitor; ignored during a snip or
           // without an armed session.
           follow_hop(a);
           return Json(nullptr);
         }});
  // The overlay page hid the courier, its beat or a note.
  t.add({"overlay_cleared", {}, [](app::App& a, const app::Args&) -> app::Answer {
           // Answers before the picture is renewed: the attempts are posted and repeated for up to
           // kClearRenewMs.
           renew_after_clear(a);
           return Json(nullptr);
         }});
  t.add({"mb4_poll", {}, [](app::App&, const app::Args&) -> app::Answer { return mb4_poll(); }});
  t.add({"cursor_pos", {}, [](app::App& a, const app::Args&) -> app::Answer {
           return cursor_pos(a);
         }});
}

}  // namespace tarvo::capture
