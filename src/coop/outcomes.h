#pragma once
// An entry's life after it arrives: outcomes, Postmarks (archive), the Dead
// Letter Office (trash), restore and incineration.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "coop/coop_state.h"
#include "platform/types.h"

namespace tarvo::coop {

// A waiting entry's outcome; a given target replaces the recorded one.
Status set_snip_outcome(app::App& app, const std::string& id, SnipOutcome outcome,
                        std::optional<std::string> target);
// A delivery from the Coop: the entry goes to Postmarks as delivered.
Status retire_delivered(app::App& app, const std::string& id);
// A finished image straight into Postmarks; answers the new id.
Result<std::string> record_postmark(app::App& app, const platform::Image& image,
                                    std::optional<std::string> source,
                                    std::optional<std::string> target, SnipOutcome outcome,
                                    CaptureMethod method);
Status coop_archive(app::App& app, const std::string& id);
Status coop_delete(app::App& app, const std::string& id);
Status coop_restore(app::App& app, const std::string& id);
// Removes the trashed entries with these ids and their files; answers how many.
Result<uint64_t> incinerate_snips(app::App& app, const std::vector<std::string>& ids);
// The bulk archives: every entry moves in one lock period, with one save and
// one notification for all of them.
// Archives every delivered waiting entry; answers how many.
uint64_t coop_sweep(app::App& app);
// In the order given; ids not waiting are passed over.
uint64_t coop_archive_many(app::App& app, const std::vector<std::string>& ids);
// The waiting entries `pick` takes, in queue order; answers their ids.
std::vector<std::string> archive_waiting_where(app::App& app,
                                               const std::function<bool(const CoopSnip&)>& pick);

}  // namespace tarvo::coop
