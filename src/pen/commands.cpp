/*
 * Fills the command table with the pen's commands, each row pairing a name and its argument types
 * with a handler. A handler calls the matching pen function and turns the outcome into an answer:
 * null for plain success, the function's value where it has one, or an error. Rows that take marks
 * and answer at once go through with_marks, which decodes the marks before the pen function runs.
 * pen_export decodes its own and answers through a reply object.
 */
#include "pen/commands.h"

#include "pen/export.h"
#include "pen/marks.h"
#include "pen/pen_hold.h"
#include "pen/send.h"

namespace tarvo::pen {

using app::ArgType;
using app::Json;

namespace {

// A failed status becomes the command's error; success carries no data, so the page gets null.
app::Answer answer(Status s) {
  if (!s) return err(s.error());
  return Json(nullptr);
}

// The marks are read again from the text the page sent: a key repeated inside
// a mark is an error the parsed arguments no longer show.
template <class F>
app::Body with_marks(const char* command, F body) {
  // The handler outlives this call, so both captures are copies. For command only the pointer is
  // copied, so it must point at text that lives as long as the table, as the literals below do.
  return [command, body](app::App& a, const app::Args& args) -> app::Answer {
    // Malformed or too many marks end the command here, and body is not called.
    Result<std::vector<Mark>> marks = decode_marks_arg(args.text(), "marks", command);
    if (!marks) return err(marks.error());
    return answer(body(a, *marks, args));
  };
}

}  // namespace

void add_commands(app::CommandTable& t) {
  t.add({"pen_release", {}, [](app::App& a, const app::Args&) -> app::Answer {
           pen_release(a);
           return Json(nullptr);
         }});
  t.add({"pen_count_shown", {{"token", app::ArgType::U64}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           pen_count_shown(a, args.u64(0));
           return Json(nullptr);
         }});
  t.add({"pen_catch", {}, [](app::App& a, const app::Args&) -> app::Answer {
           return Json(pen_catch(a));
         }});
  t.add({"pen_discard", {}, [](app::App& a, const app::Args&) -> app::Answer {
           return answer(pen_discard(a));
         }});
  // The second copy of the name goes into the error texts for the marks, so it has to match the
  // row's own name.
  t.add({"pen_send",
         {{"marks", ArgType::MarkList}, {"stamp", ArgType::OptBool}},
         with_marks("pen_send", [](app::App& a, const std::vector<Mark>& m, const app::Args& args) {
           // Arguments are fetched by their position in the row's list: marks is 0, stamp is 1.
           // Reordering the list means changing these indexes.
           return pen_send(a, m, args.opt_bool(1));
         })});
  t.add({"pen_coop",
         {{"marks", ArgType::MarkList}, {"dest", ArgType::OptString}},
         with_marks("pen_coop", [](app::App& a, const std::vector<Mark>& m, const app::Args& args) {
           return pen_coop(a, m, args.opt_str(1));
         })});
  t.add({"pen_edit_coop", {{"id", ArgType::String}}, [](app::App& a, const app::Args& args) {
           return answer(pen_edit_coop(a, args.str(0)));
         }});
  // The pen's layer changed: one fresh picture of the overlay.
  t.add({"pen_repaint", {}, [](app::App& a, const app::Args&) -> app::Answer {
           pen_repaint(a);
           return Json(nullptr);
         }});
  t.add({"pen_bird",
         {{"x", ArgType::F64}, {"y", ArgType::F64}, {"size", ArgType::F64}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           return Json(pen_bird(a, args.f64(0), args.f64(1), args.f64(2)));
         }});
  t.add({"pen_figure",
         {{"x", ArgType::F64},
          {"y", ArgType::F64},
          {"width", ArgType::F64},
          {"height", ArgType::F64},
          {"text", ArgType::String}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           return Json(
               pen_figure(a, args.f64(0), args.f64(1), args.f64(2), args.f64(3), args.str(4)));
         }});
  // The one command that answers later: its dialog must not hold up the loop.
  t.add(app::CommandRow::async("pen_export", {{"marks", ArgType::MarkList}}, pen_export));
}

}  // namespace tarvo::pen
