#pragma once
// Start-up in two steps. What the user sees first (the perch, and the welcome
// card on a first start) is built first and painted before anything else
// holds the main thread; the rest of setup follows once those pages are on
// screen, or after a deadline when a page never says so. A request to open
// the hub that comes before its page can hear it is kept until it can.
#include <functional>
#include <string>

#include "app/app.h"

namespace tarvo::app {

// The rest of setup waits at most this long for the first pages.
constexpr uint64_t kFirstPaintDeadlineMs = 4000;

struct StartupState {
  static constexpr const char* kStateName = "StartupState";
  std::function<Status()> rest;  // the rest of setup, until it runs
  bool rest_started = false;
  bool perch_painted = false;
  bool welcome_awaited = false;  // shown at start: its first frame counts too
  bool welcome_painted = false;
  bool hub_loaded = false;
  bool hub_open_wanted = false;
};

// Registers the start-up record and keeps the rest of setup until the perch
// (and the welcome card, when shown now) has painted or the deadline passes.
void defer_rest_of_setup(App& app, bool welcome_shown, std::function<Status()> rest);

// Runs the rest of setup now, unless it ran before (then Status()). Main
// thread. Its error ends start-up when the paint or the deadline runs it.
Status run_rest_of_setup(App& app);

// A page's first frames and loads, as the host tells them.
void page_painted(App& app, const std::string& label);
void hub_page_loaded(App& app);

// Opens the hub now, or as soon as its page has loaded. Never closes it.
void open_hub(App& app);

// The tray's click: opens or puts away the hub, or opens it once its page
// has loaded when it has not yet.
void toggle_hub_when_loaded(App& app);

}  // namespace tarvo::app
