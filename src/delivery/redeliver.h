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

// The pieces of a batch of Coop rounds into the last foreign window; the
// batch runner (delivery/deliver_many.h) runs them as steps of the event
// loop, so the program stays live between rounds.
inline constexpr uint64_t kPastePauseMs = 120;  // after the focus, before a paste
inline constexpr uint64_t kRoundGapMs = 150;    // after each round
struct ManyPlan {
  platform::WindowId window = 0;
  std::optional<std::string> exe;  // none: the name was unreadable
  DestinationTier tier = DestinationTier::Ask;
  bool has_image = false;  // the batch holds a round that is not text
  coop::SnipOutcome verdict = coop::SnipOutcome::Unconfirmed;
};
// The target, the never-tier refusal, the focus and (smart tier) the field
// check, once for the batch; the error is the batch's answer.
Result<ManyPlan> prepare_deliver_many(app::App& app, const std::vector<std::string>& ids);
// The focus (and the field check) again, after a snip took them meanwhile.
Status refocus_deliver_many(app::App& app, const ManyPlan& plan);
enum class RoundResult { Delivered, Skipped, Stop };
// One round: skipped (not counted) when its file is gone or unreadable;
// Stop when the clipboard, the paste or the typing failed.
RoundResult deliver_many_round(app::App& app, const ManyPlan& plan, const std::string& id);
// After the last round: the coaching count, once for a batch that landed.
void end_deliver_many(app::App& app, const ManyPlan& plan, uint64_t count);
Status coop_resend(app::App& app, const std::string& id);
Status coop_teach(app::App& app, const std::string& id, bool landed);

// A snip file of the Coop, whole, read through its subfolder opened without
// following links (a link swapped in after the look-up serves nothing).
Result<std::string> read_text_file(app::App& app, const std::string& path);
// The same, a PNG decoded; the error is the reader's or the decoder's.
Result<platform::Image> read_image_file(app::App& app, const std::string& path);

}  // namespace tarvo::delivery
