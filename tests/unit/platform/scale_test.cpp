#include "platform/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvo::platform {
namespace {

struct ScaleCase {
  int toolkit;
  double dpi;
  double scale;
};

TEST(DesktopScale, TheToolkitsScaleElseTheFontResolutionOver96) {
  const ScaleCase cases[] = {
      {1, 96, 1.0},   // a plain desktop
      {1, 192, 2.0},  // Xft.dpi 192 with no window scale
      {1, 144, 1.5},  // fractional
      {1, 120, 1.25},
      {2, 96, 2.0},   // GDK_SCALE=2
      {2, 192, 2.0},  // both: the window scale wins, as the toolkit's own
      {3, 96, 3.0},
      {1, -1, 1.0},   // the toolkit's "unset"
      {0, 192, 2.0},  // no window scale reported
      {1, 0, 1.0},
      {1, 30000, 1.0},  // out of reason
      {1, std::numeric_limits<double>::quiet_NaN(), 1.0},
  };
  for (const ScaleCase& c : cases)
    EXPECT_DOUBLE_EQ(desktop_scale(c.toolkit, c.dpi), c.scale)
        << "toolkit " << c.toolkit << ", dpi " << c.dpi;
}

}  // namespace
}  // namespace tarvo::platform
