#pragma once
#include "app/app.h"

namespace tarvo::pen {

// tarvo-pen: the JPEG of the image the pen holds.
platform::SchemeResponse serve_pen_image(app::App& app, const platform::SchemeRequest& r);

}  // namespace tarvo::pen
