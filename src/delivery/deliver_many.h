#pragma once
// The batch runner of coop_deliver_many. A batch of many rounds would hold
// the program for seconds if it ran in one go: a trigger pressed meanwhile
// froze nothing and the perch's count stood still. So each round is one step
// of the event loop, with the gaps between rounds left to it: the pages hear
// each round land, and a snip started during the batch freezes at once. The
// batch waits while a snip is on screen, then gives its target the focus back
// and goes on. Batches asked for while one runs follow it in order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "util/result.h"

namespace tarvo::delivery {

// How often a paused batch looks whether the snip is over.
inline constexpr uint64_t kBatchPauseCheckMs = 50;

// Main thread. done gets the number of rounds delivered (a stop midway is no
// error) or the batch's refusal, on the main thread, once. Rounds that a
// batch running or waiting already holds are left out.
void start_deliver_many(app::App& app, std::vector<std::string> ids,
                        std::function<void(Result<uint64_t>)> done);

// Rounds delivered so far and still to come in the batch running now (none
// running: zero and zero).
struct BatchProgress {
  uint64_t delivered = 0;
  uint64_t left = 0;
  bool paused = false;
};
BatchProgress deliver_many_progress();

}  // namespace tarvo::delivery
