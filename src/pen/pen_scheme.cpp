#include "pen/pen_scheme.h"

#include "pen/pen_state.h"

namespace tarvo::pen {

// The address's t= value only keeps the page from reusing an older picture,
// so the query is not read; the path tells the snip from the screen behind.
platform::SchemeResponse serve_pen_image(app::App& app, const platform::SchemeRequest& r) {
  auto g = app.state<PenState>().lock();
  if (!g->held) return platform::SchemeResponse::not_found();
  const std::string& body = r.path == "/backdrop.jpg" ? g->held->backdrop : g->held->jpeg;
  if (body.empty()) return platform::SchemeResponse::not_found();
  platform::SchemeResponse out;
  out.status = 200;
  out.content_type = "image/jpeg";
  out.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  out.body = body;
  return out;
}

}  // namespace tarvo::pen
