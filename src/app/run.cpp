#include <cstdlib>

#include "app/entry.h"
#include "platform/linux/backend.h"

namespace tarvo {

int run() {
  auto backend = platform::linux_backend::make_backend();
  app::App app(backend->platform());
  int status = app::run_app(app);
  // Threads of the program may still run: end without unwinding them.
  std::_Exit(status);
}

int app_main() { return run(); }

}  // namespace tarvo
