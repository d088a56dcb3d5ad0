#include "app/startup.h"

#include <utility>

#include "coop/hub_window.h"

namespace tarvo::app {
namespace {

bool first_pages_painted(const StartupState& s) {
  return s.perch_painted && (!s.welcome_awaited || s.welcome_painted);
}

void run_rest_or_end(App& app) {
  if (Status s = run_rest_of_setup(app); !s)
    fatal(fmt::format("Tarvo: setup failed: {}", s.error()));
}

}  // namespace

void defer_rest_of_setup(App& app, bool welcome_shown, std::function<Status()> rest) {
  if (!app.has_state<StartupState>()) app.manage(StartupState{});  // setup without the entry
  {
    auto s = app.state<StartupState>().lock();
    s->rest = std::move(rest);
    s->welcome_awaited = welcome_shown;
  }
  App* a = &app;
  app.clock().after(kFirstPaintDeadlineMs, [a] { a->host().post([a] { run_rest_or_end(*a); }); });
}

Status run_rest_of_setup(App& app) {
  std::function<Status()> rest;
  {
    auto s = app.state<StartupState>().lock();
    if (s->rest_started || !s->rest) return Status();
    s->rest_started = true;
    rest = std::move(s->rest);
  }
  return rest();
}

void page_painted(App& app, const std::string& label) {
  if (!app.has_state<StartupState>()) return;
  bool ready;
  {
    auto s = app.state<StartupState>().lock();
    if (label == "perch") s->perch_painted = true;
    if (label == "welcome") s->welcome_painted = true;
    ready = s->rest && !s->rest_started && first_pages_painted(*s);
  }
  if (ready) run_rest_or_end(app);
}

void hub_page_loaded(App& app) {
  if (!app.has_state<StartupState>()) return;
  bool wanted;
  {
    auto s = app.state<StartupState>().lock();
    s->hub_loaded = true;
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
