#pragma once
#include "app/app.h"

namespace tarvo::capture {

// tarvo-freeze: the JPEG of the frozen frame, whatever the path.
platform::SchemeResponse serve_freeze_frame(app::App& app, const platform::SchemeRequest& r);

}  // namespace tarvo::capture
