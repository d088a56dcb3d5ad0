/*
 * Reports a failed save once per kind: the first failure sets that kind's flag and posts a note,
 * and a later success clears the flag.
 */
#include "perch/save_failures.h"

#include <atomic>

#include "perch/notes.h"

namespace tarvo::perch {
namespace {

std::atomic<bool>& told(SaveKind kind) {
  static std::atomic<bool> flags[3];
  // Indexed by the enum's value, so a fourth SaveKind needs a larger array.
  return flags[static_cast<int>(kind)];
}

}  // namespace

std::string save_failure_text(SaveKind kind) {
  if (kind == SaveKind::Snip)
    return "The Coop couldn\u2019t save that snip \u2014 it\u2019s only on your clipboard";
  if (kind == SaveKind::Coop)
    return "The Coop couldn\u2019t save that change \u2014 it lasts until Tarvo quits";
  return "Tarvo couldn\u2019t save your settings \u2014 the change lasts until Tarvo quits";
}

void note_save_failed(app::App& app, SaveKind kind) {
  // exchange hands back the earlier value, so of several threads failing at once only one posts.
  if (told(kind).exchange(true)) return;
  // From the main loop: the saver may hold the settings lock the note reads.
  app::App* a = &app;
  std::string note = "<span class=\"bad\">" + save_failure_text(kind) + "</span>";
  app.host().post([a, note] { perch_note(*a, note); });
}

void note_save_succeeded(SaveKind kind) {
  told(kind) = false;
}

}  // namespace tarvo::perch
