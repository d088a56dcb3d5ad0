#include "capture/commands.h"

#include "capture/courier.h"
#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "capture/pointer_queries.h"
#include "capture/snip.h"

namespace tarvo::capture {

using app::ArgType;
using app::Json;

namespace {

std::optional<PageBird> page_bird(const std::optional<app::Args>& a) {
  if (!a) return std::nullopt;
  PageBird b{a->f64(0), a->f64(1), a->f64(2), a->boolean(3), a->u32(4), a->f64(5), std::nullopt};
  if (auto g = a->record(6))
    b.glow = PageGlow{g->f64(0), g->f64(1), g->f64(2), g->f64(3), g->f64(4), g->f64(5)};
  return b;
}

std::optional<PagePill> page_pill(const std::optional<app::Args>& a) {
  if (!a) return std::nullopt;
  return PagePill{a->str(0), a->f64(1), a->f64(2)};
}

}  // namespace

void add_commands(app::CommandTable& t) {
  t.add({"commit_crop",
         {{"x", ArgType::U32},
          {"y", ArgType::U32},
          {"width", ArgType::U32},
          {"height", ArgType::U32}},
         [](app::App& a, const app::Args& args) -> app::Answer {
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
           follow_ready(a);
           return Json(nullptr);
         }});
  t.add({"follow_hop", {}, [](app::App& a, const app::Args&) -> app::Answer {
           follow_hop(a);
           return Json(nullptr);
         }});
  t.add({"follow_rest",
         {{"wake_in_ms", ArgType::F64}, {"follow_pointer", ArgType::Bool}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           Status s = follow_rest(a, args.f64(0), args.boolean(1));
           if (!s) return err(s.error());
           return Json(nullptr);
         }});
  // The frame the page would show of the bird and its pill, drawn natively;
  // every animation frame, so not session activity either.
  t.add({"follow_draw",
         {{"bird",
           ArgType::OptRecord,
           {{"x", ArgType::F64},
            {"y", ArgType::F64},
            {"size", ArgType::F64},
            {"mirrored", ArgType::Bool},
            {"frame", ArgType::U32},
            {"opacity", ArgType::F64},
            {"glow",
             ArgType::OptRecord,
             {{"r", ArgType::F64},
              {"g", ArgType::F64},
              {"b", ArgType::F64},
              {"a", ArgType::F64},
              {"blur", ArgType::F64},
              {"brightness", ArgType::F64}}}}},
          {"pill",
           ArgType::OptRecord,
           {{"text", ArgType::String}, {"x", ArgType::F64}, {"y", ArgType::F64}}}},
         [](app::App& a, const app::Args& args) -> app::Answer {
           Status s = follow_draw(a, page_bird(args.record(0)), page_pill(args.record(1)));
           if (!s) return err(s.error());
           return Json(nullptr);
         }});
  // The overlay page hid the courier, its beat or a note.
  t.add({"overlay_cleared", {}, [](app::App& a, const app::Args&) -> app::Answer {
           renew_after_clear(a);
           return Json(nullptr);
         }});
  t.add({"mb4_poll", {}, [](app::App&, const app::Args&) -> app::Answer { return mb4_poll(); }});
  t.add({"cursor_pos", {}, [](app::App& a, const app::Args&) -> app::Answer {
           return cursor_pos(a);
         }});
}

}  // namespace tarvo::capture
