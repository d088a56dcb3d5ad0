#include "platform/scale.h"

#include <cmath>

namespace tarvo::platform {

double desktop_scale(int toolkit_scale, double font_dpi) {
  if (toolkit_scale > 1) return double(toolkit_scale);
  // Out of reason: unset (GTK's -1), or a typo in the resources.
  if (!std::isfinite(font_dpi) || font_dpi < 48.0 || font_dpi > 96.0 * 8) return 1.0;
  return font_dpi / 96.0;
}

}  // namespace tarvo::platform
