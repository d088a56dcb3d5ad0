#pragma once
// Delivery of snips that wait in the Coop, after the capture is over: into
// the application the user was last working in, or back into the one a snip
// was recorded for, and the user's yes or no to whether a snip landed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "coop/coop_state.h"
#include "delivery/tiers.h"
#include "util/result.h"

namespace tarvo::delivery {

// After a paste without error: delivered for always (not a browser) and smart
// (a text field was found), else unconfirmed. exe none: the name was unreadable.
coop::SnipOutcome landing_verdict(app::App& app, DestinationTier tier,
                                  const std::optional<std::string>& exe);

// One image snip of the Coop into the last foreign window, its outcome recorded.
Status deliver_coop_snip(app::App& app, const std::string& id);

Status coop_deliver(app::App& app, const std::string& id);
// How many rounds went in; a stop midway is no error.
Result<uint64_t> coop_deliver_many(app::App& app, const std::vector<std::string>& ids);
Status coop_resend(app::App& app, const std::string& id);
Status coop_teach(app::App& app, const std::string& id, bool landed);

// A snip file of the Coop, whole, read through its subfolder opened without
// following links (a link swapped in after the look-up serves nothing).
Result<std::string> read_text_file(app::App& app, const std::string& path);
// The same, a PNG decoded; the error is the reader's or the decoder's.
Result<platform::Image> read_image_file(app::App& app, const std::string& path);

}  // namespace tarvo::delivery
