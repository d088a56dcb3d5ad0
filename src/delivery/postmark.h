#pragma once
// A snip of the hub's history back on the clipboard, to paste again by hand.
#include <string>

#include "app/app.h"
#include "util/result.h"

namespace tarvo::delivery {

Status postmark_copy(app::App& app, const std::string& id);

}  // namespace tarvo::delivery
