#include "platform/activation.h"

#include <charconv>

namespace tarvo::platform {

std::optional<ServerTime> startup_id_time(std::string_view id) {
  size_t at = id.rfind("_TIME");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = id.substr(at + 5);
  if (digits.empty()) return std::nullopt;
  // As the toolkits read it: the digits that follow, whatever comes after.
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || v == 0 || v > UINT32_MAX) return std::nullopt;
  return ServerTime(v);
}

ServerTime ActivationTime::for_activation(ServerTime now) const {
  if (!asked_) return now;
  // Wrapping difference: a request just before the clock wrapped is fresh.
  ServerTime age = now - *asked_;
  if (age > kFreshMs) return now;  // stale, or after now
  return *asked_;
}

bool counts_as_minimized(WmState wm, bool toolkit_iconified) {
  switch (wm) {
    case WmState::Iconic:
      return true;
    case WmState::Normal:
      return false;
    case WmState::Withdrawn:
      break;
  }
  return toolkit_iconified;
}

bool hidden_mark_is_stale(WmState wm, bool viewable, bool marked_hidden,
                          bool asked_to_start_iconic) {
  return asked_to_start_iconic && marked_hidden && viewable && wm == WmState::Normal;
}

}  // namespace tarvo::platform
