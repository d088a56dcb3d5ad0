#include "perch/notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "perch/placement.h"
#include "settings/settings.h"
#include "util/html_escape.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::perch {

bool perch_note_speaks(const std::string& tip_level, const std::string& message) {
  return tip_level != "minimal" || message.find("bad") != std::string::npos;
}

namespace {

// The page types two characters every 24 ms; a reader takes about 40 ms a
// character once it is all there.
constexpr uint64_t kTypeMsPerTwo = 24;
constexpr uint64_t kReadMsPerChar = 40;

// The characters the page shows: no tags, an entity as one, UTF-8 counted by
// code points.
uint64_t shown_chars(const std::string& html) {
  uint64_t n = 0;
  bool tag = false, entity = false;
  for (unsigned char c : html) {
    if (tag) {
      tag = c != '>';
      continue;
    }
    if (c == '<') {
      tag = true;
      continue;
    }
    if (entity) {
      if (c == ';') entity = false;
      continue;
    }
    if (c == '&') {
      entity = true;
      ++n;
      continue;
    }
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

uint64_t note_shown_ms(const std::string& message) {
  uint64_t n = shown_chars(message);
  return std::max<uint64_t>(kNoteShownMs, (n + 1) / 2 * kTypeMsPerTwo + n * kReadMsPerChar);
}

uint64_t note_band_ms(const std::string& message) {
  return note_shown_ms(message) + (kNoteBandMs - kNoteShownMs);
}

namespace {

struct HeldNotes {
  std::mutex m;
  std::deque<std::string> notes;
  bool releasing = false;  // a release is under way: it takes what is added
};

HeldNotes& held_notes() {
  static HeldNotes h;
  return h;
}

// Whether the note must wait: the page is not listening or the question is up.
bool hold(const std::string& message) {
  PerchFlags& f = perch_flags();
  HeldNotes& h = held_notes();
  std::lock_guard<std::mutex> g(h.m);
  if (f.page_listens.load() && !f.asking.load() && !h.releasing) return false;
  h.notes.push_back(message);
  return true;
}

void hand_to_page(app::App& app, const std::string& message) {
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
  if (band)
    app.clock().after(note_band_ms(message),
                      [a, generation] { perch_note_expiry(*a, generation); });
}

// Hands the oldest held note on, and the next one a band later.
void release_next(app::App& app) {
  std::string message;
  bool more = false;
  {
    HeldNotes& h = held_notes();
    std::lock_guard<std::mutex> g(h.m);
    if (h.notes.empty() || perch_flags().asking.load()) {
      h.releasing = false;
      return;
    }
    message = std::move(h.notes.front());
    h.notes.pop_front();
    more = !h.notes.empty();
    if (!more) h.releasing = false;
  }
  hand_to_page(app, message);
  app::App* a = &app;
  if (more) app.clock().after(note_band_ms(message), [a] { release_next(*a); });
}

void release_held(app::App& app, uint64_t after_ms) {
  {
    HeldNotes& h = held_notes();
    std::lock_guard<std::mutex> g(h.m);
    if (h.notes.empty() || h.releasing) return;
    h.releasing = true;
  }
  app::App* a = &app;
  if (after_ms == 0)
    release_next(app);
  else
    app.clock().after(after_ms, [a] { release_next(*a); });
}

}  // namespace

void perch_note(app::App& app, const std::string& message) {
  // Also on standard output: the only trace when the page is not up.
  out_line("Tarvo note: {}", message);
  if (app.host().on_main_thread() && app.host().window("perch") == nullptr) return;
  if (hold(message)) return;
  hand_to_page(app, message);
}

void forget_held_notes() {
  HeldNotes& h = held_notes();
  std::lock_guard<std::mutex> g(h.m);
  h.notes.clear();
  h.releasing = false;
}

void perch_page_listens(app::App& app) {
  if (perch_flags().page_listens.exchange(true)) return;
  release_held(app, 0);
}

void perch_coach_ask(app::App& app) {
  platform::Window* w = app.host().window("perch");
  if (w == nullptr) return;
  perch_flags().asking = true;
  sync_perch(app);
  (void)w->eval("window.__perchCoachAsk && window.__perchCoachAsk()");
}

void perch_coach_answered(app::App& app) {
  PerchFlags& f = perch_flags();
  if (!f.asking.exchange(false)) return;
  uint64_t generation = 0;
  bool band = !f.drawer_open.load();
  if (band) {
    f.note_out = true;
    generation = ++f.note_gen;
  }
  resync_perch(app);
  app::App* a = &app;
  if (band) app.clock().after(kNoteBandMs, [a, generation] { perch_note_expiry(*a, generation); });
  release_held(app, kNoteBandMs);
}

void perch_bad_note(app::App& app, const std::string& text) {
  perch_note(app, "<span class=\"bad\">" + html_escape(text) + "</span>");
}

void show_perch_note(app::App& app, const std::string& message, bool band) {
  if (app.host().window("perch") == nullptr) return;
  if (band) sync_perch(app);
  // A long note is shown for longer; the page is told how long.
  uint64_t ms = note_shown_ms(message);
  std::string more = ms > kNoteShownMs ? fmt::format(", {}", ms) : "";
  if (platform::Window* w = app.host().window("perch"))
    (void)w->eval("window.__tarvoPerchNote && window.__tarvoPerchNote(" + script_literal(message) +
                  more + ")");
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
