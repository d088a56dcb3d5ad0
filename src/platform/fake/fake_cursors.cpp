/*
 * Logs each cursor call, then lets the fail flag refuse it.
 */
#include "platform/fake/fake_cursors.h"

namespace tarvo::platform::fake {

Status FakeCursors::install(const CursorImage& arrow, const CursorImage& hand,
                            const CursorImage& ibeam) {
  log_.add("cursors install");
  // The attempt is already logged, while installed and last_install keep their former values.
  if (fail) return err("cursor change failed");
  last_install = {arrow, hand, ibeam};
  installed = true;
  return Status();
}

Status FakeCursors::show_wait_arrow() {
  log_.add("cursors wait");
  if (fail) return err("cursor change failed");
  return Status();
}

Status FakeCursors::restore() {
  log_.add("cursors restore");
  if (fail) return err("cursor change failed");
  // last_install is kept, so the images can still be inspected after a restore.
  installed = false;
  return Status();
}

}  // namespace tarvo::platform::fake
