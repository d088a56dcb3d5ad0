#pragma once
// Bringing a window of ours up on an X desktop: the time the request
// carries, and whether a window counts as minimized. Window managers with
// focus-stealing prevention (mutter, muffin, kwin) refuse an activation
// without a real time, and some never iconify (i3), whatever we asked.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::platform {

// The X server's clock: milliseconds in 32 bits, wrapping about every 49 days.
using ServerTime = uint32_t;

// The time a startup-notification id carries as its "_TIME<ms>" ending (a
// launcher's DESKTOP_STARTUP_ID); none when it has none, or zero.
std::optional<ServerTime> startup_id_time(std::string_view id);

// The time of the user's last request to bring a window of ours up (a
// click on the tray or a menu row, a launch), kept for the activation the
// request leads to. That activation only comes after a round trip through a
// page, so the request is kept a while; past that, or when none came, an
// activation carries the server's time now.
class ActivationTime {
 public:
  // How long a request stays the one an activation answers.
  static constexpr ServerTime kFreshMs = 10000;

  void asked_at(ServerTime t) { asked_ = t; }
  // The time for an activation sent at `now`: the request's while it is
  // fresh. A request dated after `now` is none of the server's: now then.
  ServerTime for_activation(ServerTime now) const;

 private:
  std::optional<ServerTime> asked_;
};

// A window's ICCCM state as its window manager set it: Withdrawn while the
// manager holds none for it (never mapped, or withdrawn).
enum class WmState { Withdrawn, Normal, Iconic };

// Minimized is what the window manager says. Before it says anything the
// toolkit's own flag stands (a window asked to start minimized).
bool counts_as_minimized(WmState wm, bool toolkit_iconified);

// A window asked to start minimized carries a hidden mark from the start.
// A manager that shows it anyway (Normal, on screen) and never clears the
// mark leaves the toolkit believing it hidden for good: the page then never
// paints. Such a mark is ours to take away.
bool hidden_mark_is_stale(WmState wm, bool viewable, bool marked_hidden,
                          bool asked_to_start_iconic);

}  // namespace tarvo::platform
