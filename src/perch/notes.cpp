#include "perch/notes.h"

#include "util/log.h"

namespace tarvo::perch {

// The perch page cannot show notes yet: print them so they are not lost.
void perch_note(app::App&, const std::string& message) { out_line("Tarvo note: {}", message); }

void show_perch_note(app::App&, const std::string& message, bool) {
  out_line("Tarvo note: {}", message);
}

void startup_notice_timer(app::App& app, const std::string& notice) {
  app.clock().after(3000, [&app, notice] { perch_note(app, notice); });
}

}  // namespace tarvo::perch
