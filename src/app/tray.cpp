/*
 * Creates the tray icon, routes its clicks and menu choices, and keeps its tooltip and the hub's
 * badge in step with the waiting count. build_tray decodes the embedded picture, creates the icon
 * and ends in refresh_tray, which later count changes can call again from other threads. The last
 * drawn count is shared process-wide, so an unchanged count does not redraw the badge.
 */
#include "app/tray.h"

#include <spng.h>

#include <memory>

#include "app/badge.h"
#include "app/events.h"
#include "app/feedback.h"
#include "app/icons.h"
#include "app/startup.h"
#include "coop/hub_window.h"
#include "settings/accelerator.h"
#include "settings/settings.h"

namespace tarvo::app {

Result<platform::Image> decode_tray_icon(const std::string& png) {
  // The deleter frees the decoder on each return path, including the error ones.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return err("out of memory");
  int e = spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  // Each step runs only while e is 0, so the first error skips the rest and is the one reported.
  if (e == 0) e = spng_get_ihdr(ctx.get(), &ihdr);
  size_t size = 0;
  if (e == 0) e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  platform::Image img;
  if (e == 0) {
    img.width = ihdr.width;
    img.height = ihdr.height;
    // The buffer takes the size the decoder computed for RGBA8, and the same size is passed to the
    // decode as its limit.
    img.rgba.resize(size);
    // The flag applies transparency stored in a tRNS chunk, which would otherwise be lost from the
    // alpha channel.
    e = spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (e != 0) return err(spng_strerror(e));
  return img;
}

std::vector<platform::MenuItem> tray_menu_items() {
  return {
      {"open", "Open the Coop", true},
      {"settings", "Settings\u2026", true},
      {"feedback", "Send feedback\u2026", true},
      {"quit", "Quit", true},
  };
}

std::string tray_tooltip(const std::string& hotkey_display, uint64_t waiting) {
  // "Ctrl+Space" with 3 gives "Tarvo · Ctrl+Space to summon · 3 waiting"; with 0 the suffix is
  // empty.
  std::string suffix = waiting > 0 ? fmt::format(" \u00b7 {} waiting", waiting) : "";
  return fmt::format("Tarvo \u00b7 {} to summon{}", hotkey_display, suffix);
}

std::atomic<uint64_t>& last_badge_count() {
  // No real count is expected to reach this value, so the first refresh draws the icon even when
  // the count is 0.
  static std::atomic<uint64_t> count{UINT64_MAX};
  return count;
}

Status build_tray(App& app, const settings::Settings& loaded, uint64_t waiting) {
  Result<platform::Image> icon = decode_tray_icon(tray_icon_png());
  if (!icon) fatal("embedded mascot tray icon must decode");
  platform::TraySpec spec;
  spec.id = kTrayId;
  spec.icon = std::move(icon.value());
  spec.tooltip =
      fmt::format("Tarvo \u00b7 {} to summon", settings::display_accelerator(loaded.hotkey));
  spec.menu = tray_menu_items();
  // Created hidden; the saved choice is applied once creation has succeeded.
  spec.visible = false;
  // The handler keeps a reference to app, so app must outlive the tray.
  if (Status s = app.host().create_tray(
          spec, [&app](platform::TrayClick c) { handle_tray_icon_event(app, c); });
      !s)
    return s;
  (void)app.host().set_tray_visible(kTrayId, loaded.tray_icon);
  refresh_tray(app, waiting);
  return Status();
}

void refresh_tray(App& app, uint64_t waiting) {
  platform::Host& host = app.host();
  // The tray is built after the settings state, never before.
  if (app.has_state<settings::SettingsState>()) {
    std::string hotkey;
    {
      // The text is copied out and the lock released before any call into the host.
      auto s = app.state<settings::SettingsState>().lock();
      hotkey = settings::display_accelerator(s->settings.hotkey);
    }
    std::string text = tray_tooltip(hotkey, waiting);
    // No tray yet is no fault. The tray lives on the main thread.
    if (host.on_main_thread())
      (void)host.set_tray_tooltip(kTrayId, text);
    else
      host.post([&host, text] { (void)host.set_tray_tooltip(kTrayId, text); });
  }
  // The count only counts as shown once there is a hub to show it on, so a
  // change made before the hub exists still reaches its icon.
  platform::Window* hub = host.window("coop");
  if (hub == nullptr) return;
  // The exchange stores the new count and returns the old in one step, so of two threads bringing
  // the same new count only one draws it.
  if (last_badge_count().exchange(waiting) == waiting) return;
  (void)hub->set_icon(compose_taskbar_icon(taskbar_base_png(), waiting));
}

void handle_tray_menu_event(App& app, const std::string& id) {
  // These ids must match the ones in tray_menu_items; an unknown id does nothing.
  if (id == "open") {
    open_hub(app);
  } else if (id == "settings") {
    coop::open_settings(app);
  } else if (id == "feedback") {
    (void)send_feedback(app);  // the menu has nowhere to show an error
  } else if (id == "quit") {
    quit_app(app);
  }
}

void handle_tray_icon_event(App& app, platform::TrayClick click) {
  // Acting on the release alone makes one click toggle once, not on both press and release.
  if (click.button == platform::TrayButton::Left && click.state == platform::TrayButtonState::Up)
    toggle_hub_when_loaded(app);
}

}  // namespace tarvo::app
