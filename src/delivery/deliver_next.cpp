/*
 * Moves one waiting round per accepted key press into another application, on a spawned task. The
 * trigger claims a busy flag, the task picks the next waiting round and delivers it by kind, and
 * the flag is cleared once the round returns. A round leaves the waiting state only after its
 * delivery succeeded, through an archive call for pictures and a retire call for text.
 */
#include "delivery/deliver_next.h"

#include <atomic>

#include "coop/lookups.h"
#include "coop/outcomes.h"
#include "delivery/focus_input.h"
#include "delivery/redeliver.h"
#include "perch/notes.h"
#include "delivery/tiers.h"
#include "settings/foreground.h"
#include "util/html_escape.h"
#include "util/log.h"

namespace tarvo::delivery {
namespace {

// Claimed in trigger_deliver_next before the task exists, so a second press in between is dropped
// too.
std::atomic<bool> g_deliver_next_busy{false};

// The user pressed a hotkey and looks at the application, not a terminal:
// a refused round is told where they are, in words for its case.
std::string refusal_note(app::App& app, const std::string& error) {
  // Zero means that no outside window is known; the general wording is used then.
  platform::WindowId w = settings::known_foreign_window(app);
  std::optional<std::string> exe = w != 0 ? window_exe_name(app, w) : std::nullopt;
  if (exe && destination_tier(app, *exe) == DestinationTier::Never)
    return fmt::format("{} is set to Never \u2014 the snip stays in the Coop",
                       html_escape(app_display_name(app, *exe)));
  // The error is escaped because the note is markup and the text may carry a path or an
  // application name.
  return fmt::format("<span class=\"bad\">That snip didn't land: {}. It's still in the Coop</span>",
                     html_escape(error));
}

void deliver_round(app::App& app) {
  std::optional<coop::CoopSnip> next = coop::find_next_waiting(app);
  if (!next) {
    perch::perch_note(app, "The Coop's empty");
    return;
  }
  const std::string& id = next->id;
  if (next->kind != coop::SnipKind::Text) {
    if (Status s = deliver_coop_snip(app, id); !s) {
      err_line("Tarvo deliver-next: {}", s.error());
      perch::perch_note(app, refusal_note(app, s.error()));
      return;
    }
    // deliver_coop_snip records a verdict but does not archive. A failure here is only logged,
    // since the picture has already been sent.
    if (Status s = coop::coop_archive(app, id); !s)
      err_line("Tarvo deliver-next: delivered, but couldn't advance past {}: {}", id, s.error());
    return;
  }
  std::optional<std::string> path = coop::snip_text_path(app, id);
  if (!path) {
    err_line("Tarvo deliver-next: text round {} has no saved text path", id);
    return;
  }
  Result<std::string> text = read_text_file(app, *path);
  if (!text) {
    err_line("Tarvo deliver-next: couldn't read the saved text: {}", text.error());
    return;
  }
  // The user pressed the hotkey in the application that is to receive it.
  if (Status s = deliver_text(app, keyboard_window(app), *text); !s) {
    err_line("Tarvo deliver-next: type failed, round stays waiting: {}", s.error());
    perch::perch_note(app,
                      "<span class=\"bad\">That delivery didn't land. It's still in the Coop</span>");
    return;
  }
  if (Status s = coop::retire_delivered(app, id); !s) {
    err_line("Tarvo deliver-next: retire failed: {}", s.error());
    perch::perch_note(app, "<span class=\"bad\">Delivered, but the Coop lost track of it</span>");
  }
}

}  // namespace

bool deliver_next_busy() { return g_deliver_next_busy.load(); }

void deliver_next(app::App& app) {
  deliver_round(app);
  g_deliver_next_busy.store(false);
}

void trigger_deliver_next(app::App& app) {
  bool idle = false;
  // The exchange succeeds only when the flag was false, so testing and claiming are one step.
  if (!g_deliver_next_busy.compare_exchange_strong(idle, true)) return;
  app.host().spawn_task([&app] { deliver_next(app); });
}

}  // namespace tarvo::delivery
