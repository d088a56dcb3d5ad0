/*
 * Serves the frozen frame's JPEG under the state lock; not found before encoding or after
 * let_frame_go.
 */
#include "capture/freeze_scheme.h"

#include "capture/freeze_state.h"

namespace tarvo::capture {

platform::SchemeResponse serve_freeze_frame(app::App& app, const platform::SchemeRequest&) {
  auto g = app.state<FreezeState>().lock();
  if (!g->frame || g->frame->jpeg.empty()) return platform::SchemeResponse::not_found();
  platform::SchemeResponse out;
  out.status = 200;
  out.content_type = "image/jpeg";
  // The path is ignored, so a cached answer could show an earlier snip.
  out.headers = {{"Cache-Control", "no-store"}};
  out.body = g->frame->jpeg;
  return out;
}

}  // namespace tarvo::capture
