#include "perch/notes.h"

#include "perch/placement.h"
#include "settings/settings.h"
#include "util/html_escape.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::perch {

bool perch_note_speaks(const std::string& tip_level, const std::string& message) {
  return tip_level != "minimal" || message.find("bad") != std::string::npos;
}

void perch_note(app::App& app, const std::string& message) {
  // Also on standard output: the only trace when the page is not up.
  out_line("Tarvo note: {}", message);
  if (app.host().on_main_thread() && app.host().window("perch") == nullptr) return;
  std::string tip = app.state<settings::SettingsState>().lock()->settings.tip_level;
  PerchFlags& f = perch_flags();
  bool band = perch_note_speaks(tip, message) && !f.drawer_open.load();
  uint64_t generation = 0;
  if (band) {
    f.note_out = true;
    generation = ++f.note_gen;
  }
  app::App* a = &app;
  // The window is looked up there too: without a perch the note is lost.
  app.host().post([a, message, band] { show_perch_note(*a, message, band); });
  if (band) app.clock().after(kNoteBandMs, [a, generation] { perch_note_expiry(*a, generation); });
}

void perch_bad_note(app::App& app, const std::string& text) {
  perch_note(app, "<span class=\"bad\">" + html_escape(text) + "</span>");
}

void show_perch_note(app::App& app, const std::string& message, bool band) {
  if (app.host().window("perch") == nullptr) return;
  if (band) sync_perch(app);
  if (platform::Window* w = app.host().window("perch"))
    (void)w->eval("window.__tarvoPerchNote && window.__tarvoPerchNote(" + script_literal(message) +
                  ")");
}

void perch_note_expiry(app::App& app, uint64_t generation) {
  PerchFlags& f = perch_flags();
  if (f.note_gen.load() != generation) return;  // a newer note owns the band
  f.note_out = false;
  resync_perch(app);
}

void startup_notice_timer(app::App& app, const std::string& notice) {
  app.clock().after(3000, [&app, notice] { perch_note(app, notice); });
}

}  // namespace tarvo::perch
