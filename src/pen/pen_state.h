#pragma once
// What the pen holds for markup: at most one snip, moved out whole by exactly
// one taker.
#include <cstdint>
#include <optional>
#include <string>

#include "coop/coop_state.h"
#include "platform/types.h"

namespace tarvo::pen {

struct PenHold {
  std::optional<platform::WindowId> origin_window;  // absent for a hold opened from the Coop
  platform::Image image;                            // the unmarked snip
  std::string jpeg;                                 // for the page; empty when encoding failed
  // Where nothing composites: the screen behind the pen as a JPEG, which the
  // page shows dimmed under it, so the overlay is opaque. Empty otherwise.
  std::string backdrop;
  std::optional<std::string> source;
  std::optional<std::string> source_title;
  std::optional<std::string> coop_id;  // the stored snip a Coop hold was opened from
  uint64_t token = 0;
  bool gathered = false;
  bool caught = false;      // the editor has it
  bool coop_bound = false;  // nowhere to deliver: Send keeps it in the Coop
  coop::CaptureMethod method = coop::CaptureMethod::Session;
};

struct PenState {
  static constexpr const char* kStateName = "PenState";
  std::optional<PenHold> held;
  // Where the last cut came from. The window in front at start-up is no
  // switch, so it is the only outside window known until the user changes.
  std::optional<platform::WindowId> cut_origin;
};

}  // namespace tarvo::pen
