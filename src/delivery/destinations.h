#pragma once
// The per-application rules the hub's destinations view shows and changes:
// the entries of Settings.destinations, over the built-in tiers.
#include <string>
#include <vector>

#include "app/app.h"
#include "util/result.h"

namespace tarvo::delivery {

struct DestinationRow {
  std::string app;   // the executable name as stored
  std::string tier;  // the stored word, shown even when lookups ignore it
  bool seed = false;  // a built-in tier with no settings entry
  bool operator==(const DestinationRow&) const = default;
};

// Trims, lowers the ASCII letters and adds the executable suffix to a name
// without any "."; empty when nothing is left.
std::string normalise_app_name(const std::string& exe, const std::string& suffix);

// "unknown tier: {}" or "no app name given"; otherwise stored and saved.
Status set_destination(app::App& app, const std::string& exe, const std::string& tier);
// The name must be given as stored; nothing is written when no entry goes.
void remove_destination(app::App& app, const std::string& exe);
// Sorted by name as bytes.
std::vector<DestinationRow> list_destinations(app::App& app);

std::string destination_rows_json(const std::vector<DestinationRow>& rows);

}  // namespace tarvo::delivery
