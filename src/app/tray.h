#pragma once
// The notification-area icon "main": its menu, its clicks and its tooltip, and
// the hub window's badge icon that follows the waiting count.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/host.h"

namespace tarvo::settings {
struct Settings;
}

namespace tarvo::app {

inline constexpr const char* kTrayId = "main";

// Decodes a PNG image to 8-bit RGBA.
Result<platform::Image> decode_tray_icon(const std::string& png);

// The four items, in menu order.
std::vector<platform::MenuItem> tray_menu_items();
// "Tarvo · {hotkey} to summon", with " · {n} waiting" while snips wait.
std::string tray_tooltip(const std::string& hotkey_display, uint64_t waiting);

// Builds the icon with its menu and handlers, visible exactly when tray_icon
// is on in the loaded record, then refreshes it with the waiting count.
// Failing to create it is an error; a missing tray host just shows nothing.
Status build_tray(App& app, const settings::Settings& loaded, uint64_t waiting);

// Rewrites the tray tooltip and, when the count changed since the hub last got
// its icon, the hub's badge icon. Any thread; the caller holds no state lock.
void refresh_tray(App& app, uint64_t waiting);

// The last count the hub's icon was drawn for; all ones before the first.
std::atomic<uint64_t>& last_badge_count();

void handle_tray_menu_event(App& app, const std::string& id);
void handle_tray_icon_event(App& app, platform::TrayClick click);

}  // namespace tarvo::app
