// The capture road on the real backend, with only what it needs of start-up:
// the settings, the overlay and perch windows, the foreground tracker and the
// mouse hook. Prints "CAPTURE_HOST overlay=<id>" once the windows exist.
#include <memory>

#include "app/assets.h"
#include "app/context.h"
#include "app/entry.h"
#include "app/windows.h"
#include "platform/linux/backend.h"
#include "settings/foreground.h"
#include "settings/mouse_hook.h"
#include "settings/settings.h"
#include "util/log.h"

int main() {
  using namespace tarvo;
  auto backend = platform::linux_backend::make_backend();
  app::App app(backend->platform());
  app::build_app(app);
  auto context = std::make_shared<app::AppContext>(
      app::context_thread(app::embedded_assets(), app::embedded_script_hashes()));
  app.host().set_app_scheme([context](const platform::SchemeRequest& r) {
    return app::serve_asset(context->assets, context->hashes, context->content_security_policy, r);
  });
  int status = app.host().run([&app]() -> Status {
    settings::register_settings_state(app, settings::load_settings(app));
    if (Status s = app::create_overlay_window(app); !s) return s;
    if (Status s = app::create_perch_window(app); !s) return s;
    settings::foreground_hook_loop(app);
    settings::spawn_mouse_hook_thread(app);
    auto id = app.host().window(app::kOverlayLabel)->native_handle();
    out_line("CAPTURE_HOST overlay=0x{:x}", id ? *id : 0);
    return Status();
  });
  std::_Exit(status);
}
