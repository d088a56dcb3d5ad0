/*
 * Holds the one shared SnipFlags object and resets it field by field, so other threads can see a
 * half-finished reset.
 */
#include "capture/snip_flags.h"

namespace tarvo::capture {

SnipFlags& snip_flags() {
  static SnipFlags flags;
  return flags;
}

void reset_snip_flags() {
  SnipFlags& f = snip_flags();
  f.snipping = false;
  f.generation = 0;
  f.freeze_capturing = false;
  f.esc_bailed = false;
  f.overlay_shown = false;
  f.flight = 0;
  f.courier_out = false;
  f.picture_blank = false;
  f.gesture = 0;
}

}  // namespace tarvo::capture
