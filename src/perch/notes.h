#pragma once
// Notes: short lines of program-written HTML that the perch says beside the
// bird, widening the closed perch into a note band for a while.
#include <cstdint>
#include <string>

#include "app/app.h"

namespace tarvo::perch {

// How long a band stays out after its note; the page shows a note for 4 s.
inline constexpr uint64_t kNoteBandMs = 4400;
inline constexpr uint64_t kNoteShownMs = 4000;

// How long the page shows a note: 4 s, or for a long one the time it takes
// to type it in and then to read it. The band stays out 0.4 s longer.
uint64_t note_shown_ms(const std::string& message);
uint64_t note_band_ms(const std::string& message);

// Whether a note speaks at this tip level: at "minimal" only failures do.
bool perch_note_speaks(const std::string& tip_level, const std::string& message);

// Hands a note (trusted HTML: outside names escaped by the caller) to the
// perch page. Any thread. Until the page listens, and while the coaching
// question is up, notes are held and shown in order afterwards.
void perch_note(app::App& app, const std::string& message);
// The page listens: the held notes follow, one band apart.
void perch_page_listens(app::App& app);
// Drops what is held (with reset_perch_flags).
void forget_held_notes();
// Main thread: the coaching question goes up; it holds the band until it is
// answered.
void perch_coach_ask(app::App& app);
// The question was answered: its answer line gets a band, then the notes
// held meanwhile follow.
void perch_coach_answered(app::App& app);
// A failure as a bad note; the text is plain and escaped here.
void perch_bad_note(app::App& app, const std::string& text);
// Main thread: widens the perch first when the note has a band.
void show_perch_note(app::App& app, const std::string& message, bool band);
// Takes the band in unless a newer note owns it.
void perch_note_expiry(app::App& app, uint64_t generation);
// 3 s from now, hands the notice to perch_note.
void startup_notice_timer(app::App& app, const std::string& notice);

}  // namespace tarvo::perch
