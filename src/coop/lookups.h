#pragma once
// Questions about one Coop entry. Each copies what it answers, so no caller
// keeps a reference into the lists after the lock is released. The paths they
// answer always lie inside the Coop folder.
#include <optional>
#include <string>

#include "app/app.h"
#include "coop/coop_state.h"

namespace tarvo::coop {

struct DeliveryInfo {
  std::optional<std::string> source;
  CaptureMethod method = CaptureMethod::Fast;
  bool edited = false;  // variant "edited"
};

// In `waiting` only.
std::optional<DeliveryInfo> snip_delivery_info(app::App& app, const std::string& id);
std::optional<std::string> snip_target(app::App& app, const std::string& id);
std::optional<std::string> snip_text_path(app::App& app, const std::string& id);
std::optional<std::string> snip_image_path(app::App& app, const std::string& id);
std::optional<SnipKind> snip_kind(app::App& app, const std::string& id);
// In waiting, archived, then trashed.
std::optional<std::string> thumb_path_for(app::App& app, const std::string& id);
// In waiting, then archived.
std::optional<CoopSnip> find_postmark(app::App& app, const std::string& id);
std::optional<std::string> pen_edit_source(app::App& app, const std::string& id);
// The first entry of `waiting` in state waiting, delivered or not.
std::optional<CoopSnip> find_next_waiting(app::App& app);

// The caller holds the CoopState lock. Moves the entry from `waiting` to the
// end of `archived` with state archived; no file moves, no save.
bool take_waiting_by_id(CoopData& d, const std::string& id);

// A stored path as the Coop may use it: itself when it lies inside active,
// archive or trash, else the same file name found there (its bytes as the file
// system gives them), else none.
std::optional<std::string> usable_snip_path(app::App& app, const std::string& stored,
                                            SnipState state);

}  // namespace tarvo::coop
