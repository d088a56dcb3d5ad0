/*
 * Connects the program to its host and enters the event loop. run_app has build_app register the
 * managed states, schemes and handlers, then gets the context from its own thread, gives the host
 * the icon and the page server, and starts the loop with setup_app as its callback. The handlers
 * hold app by reference, so it must outlive their use by the host.
 */
#include "app/entry.h"

#include "app/dispatch.h"
#include "app/events.h"
#include "app/setup.h"
#include "app/startup.h"
#include "capture/freeze_scheme.h"
#include "capture/freeze_state.h"
#include "capture/overlay_control.h"
#include "coop/coop_state.h"
#include "coop/hub_window.h"
#include "coop/thumb_scheme.h"
#include "delivery/smart_aim.h"
#include "pen/pen_scheme.h"
#include "pen/pen_state.h"
#include "perch/session_state.h"
#include "util/stack_thread.h"

namespace tarvo::app {
namespace {

template <class T>
void manage_once(App& app) {
  if (!app.manage<T>(T{})) fatal(fmt::format("Tarvo: state registered twice: {}", T::kStateName));
}

}  // namespace

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  open_hub(app);  // also while the program is still starting
}

void build_app(App& app) {
  platform::Host& host = app.host();
  host.set_single_instance(kIdentifier, [&app](std::vector<std::string> args, std::string cwd) {
    on_second_instance(app, args, cwd);
  });
  // The opener is the host's own open(); nothing to add.

  manage_once<capture::FreezeState>(app);
  manage_once<capture::OriginWindow>(app);
  manage_once<pen::PenState>(app);
  manage_once<coop::CoopState>(app);
  manage_once<perch::SessionState>(app);
  manage_once<delivery::SmartAimCache>(app);
  manage_once<StartupState>(app);

  host.register_scheme("tarvo-freeze", [&app](const platform::SchemeRequest& r) {
    return capture::serve_freeze_frame(app, r);
  });
  host.register_scheme("tarvo-pen", [&app](const platform::SchemeRequest& r) {
    return pen::serve_pen_image(app, r);
  });
  host.register_scheme("coop-thumb", [&app](const platform::SchemeRequest& r) {
    return coop::serve_coop_thumb(app, r);
  });

  host.set_window_event_handler(
      [&app](const platform::WindowEvent& e) { handle_window_event(app, e); });
  host.set_menu_event_handler([&app](const std::string& id) { handle_menu_event(app, id); });
  host.set_composited_handler([&app](bool on) { capture::compositing_changed(app, on); });
  // Passes on dispatch_command's false for an unknown name, which leaves the reply to the host.
  host.set_command_handler([&app](platform::CommandCall call) {
    return dispatch_command(app, command_table(), std::move(call));
  });
}

AppContext context_thread(AssetTable assets, PageScriptHashes hashes) {
  // Stays empty if the thread's function never ran, which the check below tells apart from a
  // Result that holds an error. The function writes to this local by reference, so run_with_stack
  // must not return before it has finished.
  std::optional<Result<AppContext>> built;
  Status started = run_with_stack(kContextStackBytes, [&] {
    built.emplace(build_app_context(std::move(assets), std::move(hashes)));
  });
  if (!started)
    fatal(fmt::format("Tarvo: failed to spawn the context thread with an 8 MiB stack: {}",
                      started.error()));
  if (!built || !*built)
    fatal(fmt::format("Tarvo: the generated application context failed during creation: {}",
                      built ? built->error() : "no result"));
  return std::move(built->value());
}

int run_app(App& app) {
  build_app(app);
  // Shared because the host keeps the scheme handler: copies of the lambda then refer to one
  // context, with its assets, and keep it alive after this frame lets go.
  auto context =
      std::make_shared<AppContext>(context_thread(embedded_assets(), embedded_script_hashes()));
  // Icon and page server are set before run, so both are in place when setup_app is called.
  app.host().set_default_window_icon(context->default_window_icon);
  app.host().set_app_scheme([context](const platform::SchemeRequest& r) {
    return serve_asset(context->assets, context->hashes, context->content_security_policy, r);
  });
  return app.host().run([&app] { return setup_app(app); });
}

}  // namespace tarvo::app
