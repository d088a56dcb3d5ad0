#include "perch/coach.h"

namespace tarvo::perch {

void perch_coach_timer(app::App& app) {
  app.clock().after(2800, [&app] {
    // Windows are looked up on the main thread, where they are made.
    app.host().post([&app] {
      if (platform::Window* perch = app.host().window("perch"))
        (void)perch->eval("window.__perchCoachAsk && window.__perchCoachAsk()");
    });
  });
}

}  // namespace tarvo::perch
