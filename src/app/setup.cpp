#include "app/setup.h"

#include "app/windows.h"

namespace tarvo::app {

// The start-up sequence joins here as its parts are built.
Status setup_app(App& app) {
  if (Status s = create_overlay_window(app); !s) return s;
  if (Status s = create_perch_window(app); !s) return s;
  (void)create_welcome_window(app);  // the program runs on without it
  if (Status s = create_coop_window(app); !s) return s;
  return Status();
}

}  // namespace tarvo::app
