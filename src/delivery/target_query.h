#pragma once
// What a delivery from the Coop would hit right now, for the pages that poll
// it. Read-only: no focus change, no clipboard, no search of the focused
// element (the backend's cached focus is used).
#include <optional>
#include <string>

#include "app/app.h"

namespace tarvo::delivery {

struct DeliverTarget {
  bool has_target = false;
  std::string name;  // display name; "that window" when unreadable
  bool no_fly = false;
  std::optional<std::string> field;    // "chat box" or "text field"
  std::optional<std::string> blocked;  // "code", "terminal" or "unknown"
  bool operator==(const DeliverTarget&) const = default;
};

DeliverTarget coop_deliver_target(app::App& app);
// The five keys in order, nulls included.
std::string deliver_target_json(const DeliverTarget& t);

}  // namespace tarvo::delivery
