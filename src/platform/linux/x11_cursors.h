#pragma once
// The system cursors on X11: XFixes replaces every cursor of a name at once,
// for every client, and the replacement outlives the process that made it.
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::x11 {

class X11Cursors : public CursorService {
 public:
  Status install(const CursorImage& arrow, const CursorImage& hand,
                 const CursorImage& ibeam) override;
  // Puts the theme's own arrow, hand and I-beam back.
  Status restore() override;
  Status show_wait_arrow() override;

 private:
  // Freeing the cursors just installed and closing their connection left
  // the server unable to report the current cursor to any client, and once
  // brought Xvfb down: the newest set and one connection stay alive.
  Display* display();
  void hold(Display* d, std::vector<Cursor> made);

  std::mutex m_;
  Display* d_ = nullptr;
  bool tried_ = false;
  std::vector<Cursor> held_;
};

}  // namespace tarvo::platform::x11
