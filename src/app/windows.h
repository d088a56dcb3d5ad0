#pragma once
// The four page windows: how each is built and first placed, and the rule
// that sizes the welcome card to its monitor.
#include "app/app.h"

namespace tarvo::app {

inline constexpr const char* kOverlayLabel = "overlay";
inline constexpr const char* kPerchLabel = "perch";
inline constexpr const char* kWelcomeLabel = "welcome";
inline constexpr const char* kCoopLabel = "coop";

// Off every screen: the window exists and has its page, but nobody sees it.
inline constexpr platform::Point kParked{-30000, -30000};

platform::WindowSpec overlay_window_spec();
platform::WindowSpec perch_window_spec();
platform::WindowSpec welcome_window_spec();
platform::WindowSpec coop_window_spec();

// Built, parked, click-through, shown. Any failure ends it with that error.
Status create_overlay_window(App& app);
// Built, parked, shown. Any failure ends it with that error.
Status create_perch_window(App& app);
// Built hidden; changes nothing when the window exists already.
Status create_welcome_window(App& app);
// Built hidden, then minimized and shown; those two may fail unnoticed.
Status create_coop_window(App& app);

// Sizes the welcome card to its monitor's height and centres it on the work
// area. Never fails: a failed step is skipped.
void place_window(platform::Window& w);

}  // namespace tarvo::app
