/*
 * Ends the program through fatal, naming the service that need() found null.
 */
#include "platform/platform.h"

#include <fmt/format.h>

#include "util/log.h"

namespace tarvo::platform {

void missing_service(std::string_view name) {
  fatal(fmt::format("Tarvo: the platform service '{}' is not available on this backend", name));
}

}  // namespace tarvo::platform
