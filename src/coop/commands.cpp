/*
 * Fills the command table with the commands that list, count, move and destroy entries and open
 * windows. A handler reads its arguments by position, so the index it passes to `args` must match
 * the declared list beside it. Answers take three forms: JSON text passed through as it is, a
 * value wrapped in Json, or a Status turned into null or an error. Handlers that change entries
 * mark session activity first; the listing and counting ones do not.
 */
#include "coop/commands.h"

#include "coop/hub_window.h"
#include "coop/lists.h"
#include "coop/lookups.h"
#include "coop/notify.h"
#include "coop/outcomes.h"
#include "perch/session.h"

namespace tarvo::coop {
namespace {

using app::Answer;
using app::Args;
using app::ArgType;
using app::Json;

// Success has no value to report, so it is answered as JSON null; a failure passes its error on.
Answer null_or(const Status& s) {
  if (!s) return err(s.error());
  return Json(nullptr);
}

// An operation on one entry: counts as session activity.
app::Body one_entry(Status (*op)(app::App&, const std::string&)) {
  // The closure copies the function pointer, so it outlives this call. It reads argument 0 as a
  // string, so a command built with it must declare a String first.
  return [op](app::App& a, const Args& args) -> Answer {
    // Touched before the operation runs, so an attempt that fails counts as activity too.
    perch::touch_session(a);
    return null_or(op(a, args.str(0)));
  };
}

}  // namespace

void add_commands(app::CommandTable& t) {
  t.add({"coop_list", {}, [](app::App& a, const Args&) -> Answer {
           return app::raw_json_answer(coop_list_json(a));
         }});
  t.add({"postmarks_list", {}, [](app::App& a, const Args&) -> Answer {
           return app::raw_json_answer(postmarks_list_json(a));
         }});
  t.add({"coop_list_since", {{"since", ArgType::U64}}, [](app::App& a, const Args& args) -> Answer {
           return app::raw_json_answer(coop_list_since_json(a, args.u64(0)));
         }});
  t.add({"postmarks_list_since",
         {{"since", ArgType::U64}},
         [](app::App& a, const Args& args) -> Answer {
           return app::raw_json_answer(postmarks_list_since_json(a, args.u64(0)));
         }});
  t.add({"coop_rounds", {{"rounds", ArgType::Bool}}, [](app::App& a, const Args& args) -> Answer {
           return app::raw_json_answer(coop_rounds_json(a, args.boolean(0)));
         }});
  t.add({"coop_list_trash", {}, [](app::App& a, const Args&) -> Answer {
           return app::raw_json_answer(coop_list_trash_json(a));
         }});
  t.add({"coop_count", {}, [](app::App& a, const Args&) -> Answer { return Json(coop_count(a)); }});
  t.add({"coop_trash_count", {}, [](app::App& a, const Args&) -> Answer {
           return Json(trash_count(a));
         }});
  t.add({"coop_next_id", {}, [](app::App& a, const Args&) -> Answer {
           std::optional<CoopSnip> next = find_next_waiting(a);
           // Nothing waiting is a normal result, answered as null and not as an error.
           return next ? Json(next->id) : Json(nullptr);
         }});
  t.add({"coop_archive", {{"id", ArgType::String}}, one_entry(&coop_archive)});
  t.add({"coop_delete", {{"id", ArgType::String}}, one_entry(&coop_delete)});
  t.add({"coop_restore", {{"id", ArgType::String}}, one_entry(&coop_restore)});
  t.add({"coop_archive_many",
         {{"ids", ArgType::StringList}},
         [](app::App& a, const Args& args) -> Answer {
           perch::touch_session(a);
           return Json(coop_archive_many(a, args.strings(0)));
         }});
  t.add({"coop_sweep", {}, [](app::App& a, const Args&) -> Answer {
           perch::touch_session(a);
           return Json(coop_sweep(a));
         }});
  t.add({"coop_incinerate",
         {{"ids", ArgType::StringList}},
         [](app::App& a, const Args& args) -> Answer {
           perch::touch_session(a);
           Result<uint64_t> n = incinerate_snips(a, args.strings(0));
           // Incineration can fail as a whole, so the count may be read only after this check.
           if (!n) return err(n.error());
           return Json(*n);
         }});
  // The hub window.
  t.add({"coop_set_open", {{"open", ArgType::Bool}}, [](app::App& a, const Args& args) -> Answer {
           return null_or(coop_set_open(a, args.boolean(0)));
         }});
  t.add({"open_settings", {}, [](app::App& a, const Args&) -> Answer {
           open_settings(a);
           return Json(nullptr);
         }});
  t.add({"coop_open_archive", {}, [](app::App& a, const Args&) -> Answer {
           return null_or(coop_open_archive(a));
         }});
}

}  // namespace tarvo::coop
