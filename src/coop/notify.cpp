#include "coop/notify.h"

#include <fmt/format.h>

#include "app/tray.h"
#include "coop/coop_state.h"
#include "coop/strict_json.h"
#include "perch/notes.h"
#include "util/script_literal.h"

namespace tarvo::coop {

std::string note_literal(const std::optional<std::string>& note) {
  if (!note) return "null";
  return script_literal(*note);
}

void notify_coop_pages(app::App& app, uint64_t waiting, bool arrived,
                       const std::optional<std::string>& note) {
  app::refresh_tray(app, waiting);
  const char* flag = arrived ? "true" : "false";
  // A failed evaluation only means the page is not listening yet.
  if (platform::Window* w = app.host().window("coop"))
    (void)w->eval(fmt::format("window.__coopNotify && window.__coopNotify({}, {}, {})", waiting,
                              flag, note_literal(note)));
  if (platform::Window* w = app.host().window("perch"))
    (void)w->eval(
        fmt::format("window.__perchNotify && window.__perchNotify({}, {})", waiting, flag));
  if (note) perch::perch_note(app, *note);
}

uint64_t coop_count(app::App& app) {
  return waiting_count(app.state<CoopState>().lock()->data);
}

uint64_t trash_count(app::App& app) {
  return app.state<CoopState>().lock()->data.trashed.size();
}

}  // namespace tarvo::coop
