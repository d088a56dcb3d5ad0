#include "perch/coach.h"

#include "perch/notes.h"

namespace tarvo::perch {

void perch_coach_timer(app::App& app) {
  app.clock().after(2800, [&app] {
    // Windows are looked up on the main thread, where they are made.
    app.host().post([&app] { perch_coach_ask(app); });
  });
}

}  // namespace tarvo::perch
