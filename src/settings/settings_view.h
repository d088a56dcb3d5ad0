#pragma once
// What the pages see of the settings: get_settings' answer.
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace tarvo::settings {

// The 23 keys in byte order: hotkeys and the fast-lane modifier in display
// form, the stored summon accelerator, the version; never the destinations or
// the coaching fields. Built under one lock, so it never mixes two states.
nlohmann::ordered_json get_settings(app::App& app);

}  // namespace tarvo::settings
