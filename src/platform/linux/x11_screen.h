#pragma once
// Screen capture from the root window: MIT-SHM when the server offers it
// (a fraction of a millisecond at 1080p), plain XGetImage otherwise.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11_sprite.h"

struct _XDisplay;
struct _XImage;

namespace tarvo::platform::linux_backend {

class X11ScreenCapture : public ScreenCapture {
 public:
  X11ScreenCapture();
  ~X11ScreenCapture() override;
  Result<Image> capture(const Rect& r) override;
  // A one-pixel window of a colour the screen does not show there is mapped
  // in the corner and taken away again: the compositor draws in order, so
  // once the screen has shown it and then its absence, it has drawn what came
  // before. At once where no compositing manager runs.
  Status wait_repainted(uint32_t timeout_ms) override;

  // For the frozen layer, which shares this connection and its shared
  // segment. grabbed runs under the capture's lock right after the pixels
  // were read, before they are converted; shm tells whether the image lives
  // in the shared segment.
  using Grabbed = std::function<void(_XDisplay* d, _XImage* img, bool shm)>;
  Result<Image> capture_with(const Rect& r, const Grabbed& grabbed);
  // Opens the connection and makes the shared segment for this size now.
  Status prepare(uint32_t width, uint32_t height);
  // Runs f with the capture's connection, under its lock.
  Status with_display(const std::function<Status(_XDisplay*)>& f);
  // Pixels of a capture that nobody keeps (up to two): a later capture of
  // the same size converts into them. Memory already touched spares the
  // first snips the hundreds of milliseconds a loaded machine can take to
  // hand out a fresh 8 MB.
  void recycle(std::vector<uint8_t> pixels);
  void release_spares();

 private:
  struct Impl;
  std::mutex m_;
  std::unique_ptr<Impl> impl_;
  X11Sprite fence_{"Tarvo Repaint Fence"};
};

}  // namespace tarvo::platform::linux_backend
