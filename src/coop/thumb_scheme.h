#pragma once
#include "app/app.h"

namespace tarvo::coop {

// coop-thumb: the thumbnail of the Coop snip whose id is the path.
platform::SchemeResponse serve_coop_thumb(app::App& app, const platform::SchemeRequest& r);

}  // namespace tarvo::coop
