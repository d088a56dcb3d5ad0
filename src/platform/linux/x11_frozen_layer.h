#pragma once
// The frozen layer on X11: a plain override-redirect window, made once,
// whose background pixmap is the capture's own shared-memory segment (or,
// where the server cannot make a pixmap of it, a copy filled inside the
// server). Mapping it shows the frozen frame in a few milliseconds, where a
// full-screen web page takes several frames. During a drag it also draws
// the dimming, the selection and the courier's bird and pill (XRender, the
// pill drawn once per text by cairo and Pango).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
  Status set_courier_strip(const Image& strip) override;
  Result<Image> capture_and_freeze(const Rect& r) override;
  Status stack_below(WindowId w) override;
  Status hide() override;
  bool draws_selection() override;
  Status select(const Rect& r, const std::optional<CourierPill>& courier) override;
  void recycle(std::vector<uint8_t> pixels) override { capture_.recycle(std::move(pixels)); }
  void release_spares() override { capture_.release_spares(); }

 private:
  struct Impl;
  // While a courier shows, its bird flaps: this thread redraws it at each
  // new frame, and sleeps without a courier.
  void flap_while_shown(bool shown);
  void flap_loop();
  X11ScreenCapture& capture_;
  std::unique_ptr<Impl> impl_;
  std::mutex flap_m_;
  std::condition_variable flap_cv_;
  bool flapping_ = false;
  uint64_t flap_asks_ = 0;  // courier draws so far
  bool flap_stop_ = false;
  std::thread flapper_;
  // prepare's work, off the caller's thread: a snip that comes first waits
  // for it on the capture's lock.
  void warm(const Rect& likely);
  std::thread warmer_;
};

}  // namespace tarvo::platform::linux_backend
