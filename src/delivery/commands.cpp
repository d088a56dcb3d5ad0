/*
 * Binds the delivery calls to named rows of the command table; a row lists its arguments by name
 * and type, and its handler reads them by position. Handlers do their work before they answer,
 * except coop_deliver_many, which answers through its Reply once the batch ends.
 */
#include "delivery/commands.h"

#include "delivery/deliver_many.h"
#include "delivery/destinations.h"
#include "delivery/postmark.h"
#include "delivery/redeliver.h"
#include "delivery/target_query.h"
#include "delivery/tiers.h"

namespace tarvo::delivery {
namespace {

using app::Answer;
using app::Args;
using app::ArgType;
using app::Json;

// Success becomes JSON null, so the caller learns only that nothing failed.
Answer null_or(const Status& s) {
  if (!s) return err(s.error());
  return Json(nullptr);
}

}  // namespace

void add_commands(app::CommandTable& t) {
  t.add({"set_destination",
         {{"exe", ArgType::String}, {"tier", ArgType::String}},
         [](app::App& a, const Args& args) -> Answer {
           // Positions follow the list above. Both arguments are strings, so reordering that list
           // alone would swap them unnoticed.
           return null_or(set_destination(a, args.str(0), args.str(1)));
         }});
  t.add({"remove_destination", {{"exe", ArgType::String}}, [](app::App& a, const Args& args) -> Answer {
           remove_destination(a, args.str(0));
           return Json(nullptr);
         }});
  t.add({"list_destinations", {}, [](app::App& a, const Args&) -> Answer {
           return app::raw_json_answer(destination_rows_json(list_destinations(a)));
         }});
  t.add({"coop_deliver", {{"id", ArgType::String}}, [](app::App& a, const Args& args) -> Answer {
           return null_or(coop_deliver(a, args.str(0)));
         }});
  // Answers when the batch is done; its rounds run as steps of the event
  // loop meanwhile, so other calls are answered and snips freeze at once.
  t.add(app::CommandRow::async(
      "coop_deliver_many", {{"ids", ArgType::StringList}},
      [](app::App& a, const Args& args, std::shared_ptr<platform::Reply> reply) {
        // The batch queue belongs to the main thread, so the start is posted there. The ids and
        // the shared reply are copied into the closure, which runs after this handler may have
        // returned.
        a.host().post([&a, ids = args.strings(0), reply]() mutable {
          start_deliver_many(a, std::move(ids), [reply](Result<uint64_t> n) {
            // A batch that stops part way still resolves: two rounds delivered out of five answer
            // 2. An error comes from a failed preparation.
            if (n)
              reply->resolve(Json(*n).dump());
            else
              reply->reject(n.error());
          });
        });
      }));
  t.add({"coop_resend", {{"id", ArgType::String}}, [](app::App& a, const Args& args) -> Answer {
           return null_or(coop_resend(a, args.str(0)));
         }});
  t.add({"coop_teach",
         {{"id", ArgType::String}, {"landed", ArgType::Bool}},
         [](app::App& a, const Args& args) -> Answer {
           // The index counts all arguments, not just the booleans.
           return null_or(coop_teach(a, args.str(0), args.boolean(1)));
         }});
  t.add({"coop_deliver_target", {}, [](app::App& a, const Args&) -> Answer {
           return app::raw_json_answer(deliver_target_json(coop_deliver_target(a)));
         }});
  t.add({"app_names",
         {{"exes", ArgType::StringList}},
         [](app::App& a, const Args& args) -> Answer {
           // Made an object at once, so an empty list answers {}; an exe given twice fills one
           // key.
           Json names = Json::object();
           for (const std::string& exe : args.strings(0)) names[exe] = app_display_name(a, exe);
           return names;
         }});
  t.add({"postmark_copy", {{"id", ArgType::String}}, [](app::App& a, const Args& args) -> Answer {
           return null_or(postmark_copy(a, args.str(0)));
         }});
}

}  // namespace tarvo::delivery
