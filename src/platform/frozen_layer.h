#pragma once
// The frozen picture of a snip, shown by the platform itself. A web page
// needs a few frames to paint a full-screen picture; this layer shows the
// captured pixels at once, and the snip's overlay draws its selection above.
#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform {

class FrozenLayer {
 public:
  virtual ~FrozenLayer() = default;
  // Makes ahead of time what a freeze of a rectangle of this size needs, so
  // that the first snip is as quick as the others.
  virtual Status prepare(const Rect& likely) = 0;
  // Captures the rectangle as ScreenCapture::capture does and, before it
  // answers, shows exactly those pixels over the rectangle, above every
  // window.
  virtual Result<Image> capture_and_freeze(const Rect& r) = 0;
  // Stacks the layer right below the given window, so that window draws over
  // it. Nothing while the layer is hidden.
  virtual Status stack_below(WindowId w) = 0;
  // Takes the layer off the screen at once; nothing when it is not shown.
  virtual Status hide() = 0;
};

}  // namespace tarvo::platform
