/*
 * Keeps the user's rule for each application and lists those rules together with the built-in
 * tiers. Names are trimmed and lowered before they are stored or erased, so that a rule is found
 * again however it was typed. The settings lock guards the stored map while it is listed or an
 * entry is erased.
 */
#include "delivery/destinations.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "delivery/tiers.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace tarvo::delivery {
namespace {

// Unicode white space off both ends.
std::string trimmed(const std::string& s) {
  const gchar* b = s.c_str();
  const gchar* e = b + s.size();
  if (!g_utf8_validate(b, gssize(s.size()), nullptr)) {
    // Not text: only ASCII white space can be told apart safely.
    size_t i = s.find_first_not_of(" \t\r\n\v\f");
    // Without this return, the substr below would start at npos and throw.
    if (i == std::string::npos) return "";
    return s.substr(i, s.find_last_not_of(" \t\r\n\v\f") - i + 1);
  }
  while (b < e && g_unichar_isspace(g_utf8_get_char(b))) b = g_utf8_next_char(b);
  // The end is moved back one whole character at a time, so a multi-byte space is never cut in
  // half.
  while (e > b) {
    const gchar* prev = g_utf8_prev_char(e);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    e = prev;
  }
  return std::string(b, e);
}

std::string suffix_of(app::App& app) {
  return platform::need(app.platform().windows, "window queries").executable_suffix();
}

}  // namespace

// With the suffix ".exe", " Foo " becomes "foo.exe" and "my.app" stays as it is, having a dot
// already. With no suffix, "Foo.EXE" becomes "foo".
std::string normalise_app_name(const std::string& exe, const std::string& suffix) {
  std::string name = ascii_lower(trimmed(exe));
  if (name.empty()) return name;
  // A Windows name typed on a system whose executables have no suffix would
  // store a rule that never applies: keep its stem.
  static constexpr std::string_view kWindowsSuffix = ".exe";
  // The length must exceed the suffix, so a bare ".exe" is not cut down to an empty name.
  if (suffix.empty() && name.size() > kWindowsSuffix.size() &&
      std::string_view(name).substr(name.size() - kWindowsSuffix.size()) == kWindowsSuffix)
    name.resize(name.size() - kWindowsSuffix.size());
  if (name.find('.') == std::string::npos) name += ascii_lower(suffix);
  return name;
}

Status set_destination(app::App& app, const std::string& exe, const std::string& tier) {
  // Checked before anything is stored, so an unknown word never reaches the settings through here.
  if (!parse_tier(tier)) return err("unknown tier: " + tier);
  std::string name = normalise_app_name(exe, suffix_of(app));
  if (name.empty()) return err("no app name given");
  settings::change_settings(app, [&](settings::Settings& s) { s.destinations[name] = tier; });
  return Status();
}

void remove_destination(app::App& app, const std::string& exe) {
  // No suffix is added here: "foo" does not remove an entry stored as "foo.exe".
  std::string name = ascii_lower(trimmed(exe));
  auto g = app.state<settings::SettingsState>().lock();
  if (g->settings.destinations.erase(name) == 0) return;
  // Saved while the lock is still held, so no other holder of it can change the settings between
  // the erase and the save.
  settings::save_settings(app, g->settings);
}

std::vector<DestinationRow> list_destinations(app::App& app) {
  const std::string suffix = suffix_of(app);
  std::vector<DestinationRow> rows;
  {
    auto g = app.state<settings::SettingsState>().lock();
    const auto& map = g->settings.destinations;
    for (const auto& [name, word] : map) rows.push_back({name, word, false});
    // A built-in tier is listed only when the user has no entry of that name, so an override
    // appears once, with seed false.
    for (const auto& [name, tier] : built_in_tiers(suffix))
      if (map.find(name) == map.end()) rows.push_back({name, tier_word(tier), true});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const DestinationRow& a, const DestinationRow& b) { return a.app < b.app; });
  return rows;
}

std::string destination_rows_json(const std::vector<DestinationRow>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const DestinationRow& r : rows)
    out.push_back({{"app", r.app}, {"tier", r.tier}, {"seed", r.seed}});
  // Bytes that are not valid UTF-8 are replaced instead of making dump throw; trimmed lets such
  // names through.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarvo::delivery
