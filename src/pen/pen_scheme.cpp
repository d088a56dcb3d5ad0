#include "pen/pen_scheme.h"

namespace tarvo::pen {

// The pen cannot hold anything yet, so there is never an image to serve.
platform::SchemeResponse serve_pen_image(app::App&, const platform::SchemeRequest&) {
  return platform::SchemeResponse::not_found();
}

}  // namespace tarvo::pen
