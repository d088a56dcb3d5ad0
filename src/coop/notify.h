#pragma once
// Telling the tray, the hub page and the perch page that the Coop changed,
// and the two counts they show.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"

namespace tarvo::coop {

// A snip just put in the waiting list, handed to the hub before its change
// is told, so that its tile needs no read of the list or its thumbnail first.
struct Arrival {
  std::string id;
  std::string thumb_png;  // empty for a text snip or a failed thumbnail
};

// Gives the hub the new snip's place, record and thumbnail; the page draws
// its tile and waits for the change's notification to read the list.
// Answers whether it was handed over (a hub exists and the snip waits).
// Runs outside the CoopState lock.
bool hand_arrival_to_hub(app::App& app, const Arrival& arrival);

// Runs outside the CoopState lock: the pages answer by listing the Coop.
void notify_coop_pages(app::App& app, uint64_t waiting, bool arrived,
                       const std::optional<std::string>& note);

// Waiting entries not yet delivered.
uint64_t coop_count(app::App& app);
uint64_t trash_count(app::App& app);

// At start-up, after the load: when index.json could not be read, moves it
// aside now (by saving the empty Coop) and tells the user once, in a perch
// note, where the old index was kept. Answers that file, or none.
std::optional<std::string> report_index_kept_aside(app::App& app);

// The note as a script literal: a JSON string safe inside a script, or null.
std::string note_literal(const std::optional<std::string>& note);

}  // namespace tarvo::coop
