#pragma once
// The frozen layer on X11: a plain override-redirect window, made once,
// whose background pixmap is filled inside the X server from the capture's
// own shared-memory segment. Mapping it shows the frozen frame in a few
// milliseconds, where a full-screen web page takes several frames.
#include <memory>
#include <mutex>

#include "platform/frozen_layer.h"
#include "platform/linux/x11_screen.h"

namespace tarvo::platform::linux_backend {

class X11FrozenLayer : public FrozenLayer {
 public:
  // Shares the capture's connection: a shared segment is attached to one
  // connection only.
  explicit X11FrozenLayer(X11ScreenCapture& capture);
  ~X11FrozenLayer() override;

  Status prepare(const Rect& likely) override;
  Result<Image> capture_and_freeze(const Rect& r) override;
  Status stack_below(WindowId w) override;
  Status hide() override;
  bool draws_selection() override;
  Status select(const Rect& r) override;

 private:
  struct Impl;
  X11ScreenCapture& capture_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::platform::linux_backend
