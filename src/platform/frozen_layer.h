#pragma once
// The frozen picture of a snip, shown by the platform itself. A web page
// needs a few frames to paint a full-screen picture; this layer shows the
// captured pixels at once, and the snip's overlay draws its selection above.
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform {

// What rides the dragging corner of a drag the layer draws: the courier's
// bird beside a dark pill that reads "➜ " and the destination.
struct CourierPill {
  Point at;            // the dragging corner, screen coordinates
  std::string text;    // the destination's name
  double scale = 1.0;  // device pixels per page pixel
  bool operator==(const CourierPill&) const = default;
};

class FrozenLayer {
 public:
  virtual ~FrozenLayer() = default;
  // Makes ahead of time what a freeze of a rectangle of this size needs, so
  // that the first snip is as quick as the others.
  virtual Status prepare(const Rect& likely) = 0;
  // The courier's five-frame flight strip (square frames side by side, the
  // bird facing right), drawn beside the pill. Without it the layer draws
  // no selection.
  virtual Status set_courier_strip(const Image& strip) = 0;
  // Captures the rectangle as ScreenCapture::capture does and, before it
  // answers, shows exactly those pixels over the rectangle, above every
  // window; a layer that draws_selection() dims them all right after, until
  // select() says where the selection is.
  virtual Result<Image> capture_and_freeze(const Rect& r) = 0;
  // Stacks the layer right below the given window, so that window draws over
  // it. Nothing while the layer is hidden.
  virtual Status stack_below(WindowId w) = 0;
  // Takes the layer off the screen at once, with all it drew; nothing when
  // it is not shown.
  virtual Status hide() = 0;
  // Whether select() draws. The dimming, the selection and the courier's
  // pill are then the layer's, and whatever is drawn above must not dim the
  // frame again nor draw the pill.
  virtual bool draws_selection() = 0;
  // Shows the frame dimmed by half outside r (screen coordinates) and as
  // captured inside it, with a dashed edge around it; an empty r dims all of
  // it. With a courier, its bird and pill ride the dragging corner (the bird
  // flaps on its own meanwhile); without one none shows. Nothing while the
  // layer is hidden. Any thread: the mouse hook calls it at every move of a
  // drag.
  virtual Status select(const Rect& r, const std::optional<CourierPill>& courier) = 0;
  // The pixels of a frame nobody holds any more: a later capture of the same
  // size may convert into them instead of into fresh memory.
  virtual void recycle(std::vector<uint8_t> pixels) { (void)pixels; }
  // Lets go of every frame kept by recycle(): no snip came for a while.
  virtual void release_spares() {}
};

}  // namespace tarvo::platform
