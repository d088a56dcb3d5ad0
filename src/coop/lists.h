#pragma once
// Whole lists for the pages, in display order.
#include <string>
#include <vector>

#include "app/app.h"
#include "coop/coop_state.h"

namespace tarvo::coop {

// `waiting`, newest capture first.
std::vector<CoopSnip> coop_list(app::App& app);
// `waiting` then `archived`, newest capture first.
std::vector<CoopSnip> postmarks_list(app::App& app);
// `trashed`, newest deletion first; entries without a deletion time last.
std::vector<CoopSnip> coop_list_trash(app::App& app);

// The same three lists as the commands answer them, written straight from the
// records under the lock.
std::string coop_list_json(app::App& app);
std::string postmarks_list_json(app::App& app);
std::string coop_list_trash_json(app::App& app);

// A JSON array of records, each as index.json writes it, without whitespace.
std::string snips_json(const std::vector<CoopSnip>& list);

}  // namespace tarvo::coop
