#pragma once
// Delivery of a fresh cut into the window the user came from, by clipboard
// and Ctrl+V. Whatever happens, the snip is recorded exactly once, in the Coop
// and in the capture-event log, with its outcome.
#include <optional>
#include <string>

#include "app/app.h"
#include "coop/coop_state.h"
#include "platform/types.h"
#include "util/result.h"

namespace tarvo::delivery {

struct DeliveryResult {
  // "coop" (the snip did not land; the courier flies to the Coop), "land"
  // (pasted and delivered), "unsure" (pasted, landing not confirmed) or
  // "clipboard" (the Coop could not keep it: no flight, the note says where
  // it is).
  std::string flight = "coop";
  std::optional<platform::WindowId> landed_window;  // for land and unsure
  std::optional<std::string> note;                  // plain text, refusals only
  bool operator==(const DeliveryResult&) const = default;
};

// One capture event, then the Coop entry (a pen pair when an original is
// given). Answers the Coop's error when nothing was stored.
Status record_outcome(app::App& app, const platform::Image& image,
                      std::optional<std::string> source, std::optional<std::string> target,
                      coop::SnipOutcome outcome, coop::CaptureMethod method,
                      const platform::Image* original);

// Synchronous, and never fails: every failure is a "coop" result.
//   gathered: the fall-back outcome is gathered, and a refusal makes no note.
//   source, title: the application and window title found under the cut.
//   divert: the user sent the cut to the Coop during the drag.
//   original: the unmarked image of a pen copy.
//   stamp: the context-stamp choice; none leaves it to the setting.
DeliveryResult deliver_snip(app::App& app, platform::Image image,
                            std::optional<platform::WindowId> origin, bool gathered,
                            std::optional<std::string> source, std::optional<std::string> title,
                            bool full_screen, bool divert, coop::CaptureMethod method,
                            std::optional<platform::Image> original = std::nullopt,
                            std::optional<bool> stamp = std::nullopt);

}  // namespace tarvo::delivery
