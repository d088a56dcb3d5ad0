/*
 * Keeps a request to open the hub until its page has loaded. The two flags in StartupState change
 * under one lock, so a request either sees the page as loaded or is left for hub_page_loaded to
 * carry out.
 */
#include "app/startup.h"

#include <utility>

#include "coop/hub_window.h"

namespace tarvo::app {

void hub_page_loaded(App& app) {
  if (!app.has_state<StartupState>()) return;
  bool wanted;
  {
    auto s = app.state<StartupState>().lock();
    s->hub_loaded = true;
    // Taking and clearing the request together means a repeated load report does not open the hub
    // again.
    wanted = std::exchange(s->hub_open_wanted, false);
  }
  if (wanted) (void)coop::set_hub_page_open(app, true);
}

void toggle_hub_when_loaded(App& app) {
  bool loaded = !app.has_state<StartupState>() || app.state<StartupState>().lock()->hub_loaded;
  if (loaded)
    coop::toggle_hub(app);
  else
    open_hub(app);
}

// Repeated calls before the load leave a single request.
void open_hub(App& app) {
  // Without a start-up record (no setup ran) the hub's page is taken as ready.
  if (app.has_state<StartupState>()) {
    auto s = app.state<StartupState>().lock();
    if (!s->hub_loaded) {
      s->hub_open_wanted = true;
      return;
    }
  }
  (void)coop::set_hub_page_open(app, true);
}

}  // namespace tarvo::app
