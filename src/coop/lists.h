#pragma once
// Whole lists for the pages, in display order.
#include <optional>
#include <string>
#include <string_view>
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

// What changed in a list since the page last read it: `{"version": v, "ids":
// [every id in order], "changed": [records]}`. `since` is the version the
// page holds (0 for none): only the records changed after it are sent, or
// every record when the host never gave that version. The Coop's answer also
// carries "trash" and "archived", the sizes of those lists.
std::string coop_list_since_json(app::App& app, uint64_t since);
std::string postmarks_list_since_json(app::App& app, uint64_t since);

// A new waiting entry as the hub can place it before its next read:
// `{"at": its place in the waiting list, "record": {...}, "thumb": a data
// address of the thumbnail's PNG}` ("thumb" left out without one). None
// when the id is not waiting.
std::optional<std::string> coop_arrival_json(app::App& app, const std::string& id,
                                             std::string_view thumb_png);

// The perch's rounds (waiting entries that never landed, oldest first):
// `{"count": n}`, and with `with_rounds` also `"rounds": [records]`.
std::string coop_rounds_json(app::App& app, bool with_rounds);

// A JSON array of records, each as index.json writes it, without whitespace.
std::string snips_json(const std::vector<CoopSnip>& list);

}  // namespace tarvo::coop
