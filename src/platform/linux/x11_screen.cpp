/*
 * Copies rectangles of the root window into RGBA images over one X connection, opened on first
 * use. capture_with reads through a shared memory segment while that works and with XGetImage
 * otherwise, lets the caller see the raw image, then converts it. Buffers handed to recycle become
 * the targets of later conversions. wait_repainted instead shows and hides a one-pixel sprite and
 * polls the root until both changes have appeared. The public methods work under m_, which guards
 * the connection, the segment and the spares.
 */
#include "platform/linux/x11_screen.h"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_includes.h"
#include "util/pixel_memory.h"

namespace tarvo::platform::linux_backend {

struct X11ScreenCapture::Impl {
  Display* d = nullptr;
  bool shm_usable = false;
  // One shared segment, kept while the capture size stays the same.
  XImage* shm_image = nullptr;
  // The image made by XShmCreateImage keeps a pointer to this struct, so it has to stay in place
  // as long as shm_image lives.
  XShmSegmentInfo shm{};
  uint32_t shm_w = 0, shm_h = 0;
  std::vector<std::vector<uint8_t>> spares;  // see recycle()

  // A spare of exactly this many bytes, else nothing.
  std::vector<uint8_t> take_spare(size_t bytes) {
    // Only the byte count has to match: 1920x1080 and 1080x1920 both need 8294400 bytes and can
    // share a buffer. Without a match, the empty vector sends to_rgba to fresh memory.
    for (auto it = spares.begin(); it != spares.end(); ++it)
      if (it->size() == bytes) {
        std::vector<uint8_t> out = std::move(*it);
        spares.erase(it);
        return out;
      }
    return {};
  }

  ~Impl() {
    drop_shm();
    if (d != nullptr) {
      x11::forget_display(d);
      XCloseDisplay(d);
    }
  }

  Status open() {
    if (d != nullptr) return Status();
    d = XOpenDisplay(nullptr);
    if (d == nullptr) return err("cannot open the X display for screen capture");
    x11::own_display(d);
    shm_usable = XShmQueryExtension(d) == True;
    return Status();
  }

  void drop_shm() {
    if (shm_image == nullptr) return;
    XShmDetach(d, &shm);
    XSync(d, False);
    shm_image->data = nullptr;  // the segment is not the image's to free
    XDestroyImage(shm_image);
    shmdt(shm.shmaddr);
    shm_image = nullptr;
    shm_w = shm_h = 0;
  }

  // Creates and attaches a segment of the given size; false when the server
  // cannot share memory with us (a remote display, no permission).
  bool make_shm(uint32_t w, uint32_t h) {
    drop_shm();
    int screen = DefaultScreen(d);
    shm = XShmSegmentInfo{};
    XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)),
                                  ZPixmap, nullptr, &shm, w, h);
    if (img == nullptr) return false;
    size_t bytes = size_t(img->bytes_per_line) * h;
    shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(img);
      return false;
    }
    // shmat reports failure as -1, not null, and data then holds that value too, so it is cleared
    // before the image is destroyed.
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(shm.shmid, IPC_RMID, nullptr);
      img->data = nullptr;
      XDestroyImage(img);
      return false;
    }
    shm.readOnly = False;
    // XShmAttach's result only says that the request went out; a refusal by the server arrives as
    // an X error. It is collected before the removal mark, because the server should have attached
    // by then.
    x11::ErrorCheck check(d);
    Bool attached = XShmAttach(d, &shm);
    int code = check.check();
    // Marked for removal now; it lives until both sides detach.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (!attached || code != 0) {
      shmdt(shm.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      return false;
    }
    shm_image = img;
    shm_w = w;
    shm_h = h;
    return true;
  }
};

namespace {

int shift_of(unsigned long mask) {
  return mask == 0 ? 0 : std::countr_zero(mask);
}
int bits_of(unsigned long mask) {
  return std::popcount(mask);
}

// Scales one colour to 8 bits. Wider channels lose their low bits (10 bits: 1023 >> 2 = 255);
// narrower ones are stretched so that their maximum reaches 255 (5 bits: 16 * 255 / 31 = 131).
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  unsigned long v = (pixel & mask) >> shift_of(mask);
  int bits = bits_of(mask);
  if (bits >= 8) return uint8_t(v >> (bits - 8));
  return uint8_t((v * 255) / ((1ul << bits) - 1));
}

// One row of ZPixmap pixels to RGBA with alpha forced to 255.
void row_to_rgba(XImage* xi, bool bgrx, uint32_t y, uint32_t w, uint8_t* row) {
  if (bgrx) {
    const uint8_t* src =
        reinterpret_cast<const uint8_t*>(xi->data) + size_t(y) * size_t(xi->bytes_per_line);
    for (uint32_t x = 0; x < w; ++x) {
      row[x * 4 + 0] = src[x * 4 + 2];
      row[x * 4 + 1] = src[x * 4 + 1];
      row[x * 4 + 2] = src[x * 4 + 0];
      row[x * 4 + 3] = 255;
    }
    return;
  }
  for (uint32_t x = 0; x < w; ++x) {
    unsigned long p = XGetPixel(xi, int(x), int(y));
    row[x * 4 + 0] = channel(p, xi->red_mask);
    row[x * 4 + 1] = channel(p, xi->green_mask);
    row[x * 4 + 2] = channel(p, xi->blue_mask);
    row[x * 4 + 3] = 255;
  }
}

// ZPixmap pixels to RGBA with alpha forced to 255. Into buffer when it has
// the size (memory touched beforehand); otherwise row by row into reserved
// memory, never zeroed first (at 4K zeroing was a third of the conversion),
// in huge pages where the system has them.
Image to_rgba(XImage* xi, uint32_t w, uint32_t h, std::vector<uint8_t>&& buffer) {
  Image out;
  out.width = w;
  out.height = h;
  const size_t stride = size_t(w) * 4, bytes = stride * h;
  // In this layout the bytes lie as blue, green, red, unused, so rows can be shuffled bytewise;
  // anything else goes through XGetPixel and the masks.
  bool bgrx = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
              xi->blue_mask == 0xff && xi->byte_order == LSBFirst;
  if (buffer.size() == bytes) {
    out.rgba = std::move(buffer);
    buffer.clear();
    for (uint32_t y = 0; y < h; ++y) row_to_rgba(xi, bgrx, y, w, out.rgba.data() + y * stride);
    return out;
  }
  buffer.clear();
  util::reserve_pixels(out.rgba, bytes);
  std::vector<uint8_t> row(stride);
  for (uint32_t y = 0; y < h; ++y) {
    row_to_rgba(xi, bgrx, y, w, row.data());
    out.rgba.insert(out.rgba.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

X11ScreenCapture::X11ScreenCapture() : impl_(std::make_unique<Impl>()) {}
X11ScreenCapture::~X11ScreenCapture() = default;

Result<Image> X11ScreenCapture::capture(const Rect& r) {
  return capture_with(r, nullptr);
}

namespace {

// The root's pixel at (x, y), 0xRRGGBB; nothing when it cannot be read.
std::optional<uint32_t> root_pixel(Display* d, int x, int y) {
  x11::ErrorCheck check(d);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  std::optional<uint32_t> out;
  if (img != nullptr) {
    // The top byte of a 32-bit pixel is no colour and would spoil the comparison with mark.
    out = uint32_t(XGetPixel(img, 0, 0)) & 0xffffff;
    XDestroyImage(img);
  }
  if (check.check() != 0) return std::nullopt;
  return out;
}

// A compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for screen 0.
bool compositing(Display* d) {
  std::string name = fmt::format("_NET_WM_CM_S{}", DefaultScreen(d));
  return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

}  // namespace

// Holds m_ the whole time, so a capture asked for meanwhile has to wait. Without a compositing
// manager, or a visual with alpha for the sprite, it succeeds at once.
Status X11ScreenCapture::wait_repainted(uint32_t timeout_ms) {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return s;
  Display* d = impl_->d;
  if (!compositing(d) || !fence_.available()) return Status();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto late = [&] { return std::chrono::steady_clock::now() >= until; };
  auto was = root_pixel(d, 0, 0);
  if (!was) return err("the screen cannot be read");
  // The complement differs in every bit: 0x1b1d2a gives 0xe4e2d5.
  const uint32_t mark = ~*was & 0xffffff;
  cairo_surface_t* dot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_surface_flush(dot);
  *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(dot)) = 0xff000000u | mark;
  cairo_surface_mark_dirty(dot);
  Status shown = fence_.show(dot, 0, 0);
  cairo_surface_destroy(dot);
  if (!shown) return shown;
  bool seen = false;
  while (!(seen = root_pixel(d, 0, 0) == mark) && !late())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The dot is taken away even if it was never seen, so that a timeout does not leave it on the
  // screen.
  std::function<bool()> gone = fence_.hide_watched();
  while (!gone()) {
    if (late()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!seen || late())
    return err(fmt::format("the screen was not repainted within {} ms", timeout_ms));
  return Status();
}

// Only a failed connection is an error here. If the segment cannot be made, shared memory is
// switched off and captures go through XGetImage.
Status X11ScreenCapture::prepare(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return s;
  if (!impl_->shm_usable || width == 0 || height == 0) return Status();
  if (impl_->shm_image != nullptr && impl_->shm_w == width && impl_->shm_h == height)
    return Status();
  // Setting up a segment takes long enough to be felt on the first snip.
  if (!impl_->make_shm(width, height)) impl_->shm_usable = false;
  return Status();
}

// Sizes are not checked: a buffer that no capture matches keeps its place until release_spares.
void X11ScreenCapture::recycle(std::vector<uint8_t> pixels) {
  std::lock_guard<std::mutex> g(m_);
  // The frame is held until the next snip's replaces it: two snips in a row
  // take fresh memory before any is given back.
  if (impl_->spares.size() < 2) impl_->spares.push_back(std::move(pixels));
}

void X11ScreenCapture::release_spares() {
  // Declared outside the locked block, so the memory is freed after m_ is released and does not
  // hold up a capture.
  std::vector<std::vector<uint8_t>> gone;
  {
    std::lock_guard<std::mutex> g(m_);
    gone.swap(impl_->spares);
  }
}

// f runs with m_ held and the mutex is not recursive, so calling a public method of this object
// from f would deadlock.
Status X11ScreenCapture::with_display(const std::function<Status(_XDisplay*)>& f) {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return s;
  return f(impl_->d);
}

Result<Image> X11ScreenCapture::capture_with(const Rect& r, const Grabbed& grabbed) {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = impl_->open(); !s) return err(s.error());
  Display* d = impl_->d;
  if (r.width == 0 || r.height == 0) return err("capture area is empty");
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  int64_t sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
  // Areas reaching outside are refused, not clipped: x 1900 with width 100 ends at 2000, beyond a
  // 1920 screen. The 64-bit sums keep large values from wrapping.
  if (r.x < 0 || r.y < 0 || int64_t(r.x) + r.width > sw || int64_t(r.y) + r.height > sh)
    return err(fmt::format("capture area {}x{} at ({},{}) lies outside the {}x{} screen", r.width,
                           r.height, r.x, r.y, sw, sh));

  if (impl_->shm_usable) {
    // XShmGetImage takes no size of its own; it fills the whole image, so the segment has to match
    // the area exactly.
    bool ready = impl_->shm_image != nullptr && impl_->shm_w == r.width && impl_->shm_h == r.height;
    if (!ready) ready = impl_->make_shm(r.width, r.height);
    if (ready) {
      x11::ErrorCheck check(d);
      Bool ok = XShmGetImage(d, root, impl_->shm_image, r.x, r.y, AllPlanes);
      if (ok && check.check() == 0) {
        if (grabbed) grabbed(d, impl_->shm_image, true);
        return to_rgba(impl_->shm_image, r.width, r.height,
                       impl_->take_spare(size_t(r.width) * r.height * 4));
      }
    }
    // A server that refuses shared memory once will keep refusing.
    impl_->drop_shm();
    impl_->shm_usable = false;
  }

  x11::ErrorCheck check(d);
  XImage* xi = XGetImage(d, root, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  int code = check.check();
  if (xi == nullptr || code != 0) {
    if (xi != nullptr) XDestroyImage(xi);
    return err(fmt::format("XGetImage failed (X error {})", code));
  }
  // The callback may use the image only during the call: this one is destroyed below, and the
  // shared one is overwritten by the next capture of its size.
  if (grabbed) grabbed(d, xi, false);
  Image out = to_rgba(xi, r.width, r.height, impl_->take_spare(size_t(r.width) * r.height * 4));
  XDestroyImage(xi);
  return out;
}

}  // namespace tarvo::platform::linux_backend
