#include "coop/thumb_scheme.h"

namespace tarvo::coop {

// The Coop stores no snips yet, so no id has a thumbnail.
platform::SchemeResponse serve_coop_thumb(app::App&, const platform::SchemeRequest&) {
  return platform::SchemeResponse::not_found();
}

}  // namespace tarvo::coop
