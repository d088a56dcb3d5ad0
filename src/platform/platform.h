#pragma once
// Everything the subsystems may ask of the machine. A backend fills in the
// services it has; asking for one it lacks is a programming error.
#include <string_view>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/flight_layer.h"
#include "platform/follow_layer.h"
#include "platform/frozen_layer.h"
#include "platform/host.h"

namespace tarvo::platform {

struct Platform {
  Host* host = nullptr;
  Clock* clock = nullptr;
  HotkeyFacility* hotkeys = nullptr;
  MouseHook* mouse_hook = nullptr;
  ForegroundHook* foreground = nullptr;
  WindowQueries* windows = nullptr;
  Pointer* pointer = nullptr;
  Input* input = nullptr;
  Clipboard* clipboard = nullptr;
  ScreenCapture* screen = nullptr;
  FocusService* focus = nullptr;
  CursorService* cursors = nullptr;
  // Optional: without it only the built-in names tell a terminal.
  AppCatalog* apps = nullptr;
  // Optional: without it a snip's frozen picture is the page's alone.
  FrozenLayer* frozen_layer = nullptr;
  // Optional: without it the page flies the courier.
  FlightLayer* flight_layer = nullptr;
  // Optional: without it the overlay page paints the follow bird itself.
  FollowLayer* follow_layer = nullptr;
};

// Fatal when the service is missing from this backend.
template <class T>
T& need(T* service, std::string_view name);

[[noreturn]] void missing_service(std::string_view name);

template <class T>
T& need(T* service, std::string_view name) {
  if (service == nullptr) missing_service(name);
  return *service;
}

}  // namespace tarvo::platform
