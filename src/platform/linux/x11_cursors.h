#pragma once
// The system cursors on X11: XFixes replaces every cursor of a name at once,
// for every client, and the replacement outlives the process that made it.
#include <mutex>

#include "platform/desktop.h"

namespace tarvo::platform::x11 {

class X11Cursors : public CursorService {
 public:
  Status install(const CursorImage& arrow, const CursorImage& hand,
                 const CursorImage& ibeam) override;
  // Puts the theme's own arrow, hand and I-beam back.
  Status restore() override;
  Status show_wait_arrow() override;

 private:
  std::mutex m_;
};

}  // namespace tarvo::platform::x11
