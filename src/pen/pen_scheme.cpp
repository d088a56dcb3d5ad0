#include "pen/pen_scheme.h"

#include "pen/pen_state.h"

namespace tarvo::pen {

// The address's t= value only keeps the page from reusing an older picture,
// so neither the path nor the query is read.
platform::SchemeResponse serve_pen_image(app::App& app, const platform::SchemeRequest&) {
  auto g = app.state<PenState>().lock();
  if (!g->held || g->held->jpeg.empty()) return platform::SchemeResponse::not_found();
  platform::SchemeResponse out;
  out.status = 200;
  out.content_type = "image/jpeg";
  out.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  out.body = g->held->jpeg;
  return out;
}

}  // namespace tarvo::pen
