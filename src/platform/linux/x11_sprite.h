#pragma once
// A small picture that the platform itself shows above every window and moves
// about: the web engine blends each update of a transparent page into what it
// showed before, so a picture the page moves leaves its earlier places on
// screen. What moves over the desktop is drawn here instead. Where no
// compositing manager draws the screen, the window is cut to its picture's
// opaque part (an X shape), so it keeps its outline instead of a black box.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform::linux_backend {

// An RGBA image as cairo's premultiplied ARGB32; nullptr when it cannot be
// made. The caller destroys it.
cairo_surface_t* cairo_from_rgba(const Image& img);

// The flight strip's frames: square, side by side, the bird facing right.
inline constexpr int kStripFrames = 5;

// The five-frame flight strip (square frames side by side) as cairo's
// ARGB32, or why it is not one. The caller destroys it.
Result<cairo_surface_t*> strip_from_rgba(const Image& strip);

// A capsule's path: a rectangle with half-round ends.
void cairo_capsule(cairo_t* cr, double x, double y, double w, double h);

// Plain text (never markup) in a font at a size in device pixels, laid out
// for cr. The caller unrefs it.
PangoLayout* text_layout(cairo_t* cr, const char* font_name, double px, const std::string& text);

// The courier's dark pill with its soft shadow (2 pixels down, fading over
// about 8), w by h device pixels at (x, y), for page pixels of scale s.
void draw_dark_pill(cairo_t* cr, double x, double y, double w, double h, double s);

class X11Sprite {
 public:
  // title names the window for tools such as xwininfo.
  explicit X11Sprite(std::string title);
  ~X11Sprite();
  X11Sprite(const X11Sprite&) = delete;
  X11Sprite& operator=(const X11Sprite&) = delete;

  // Whether the display can show it: the sprite's own connection opens and a
  // visual with an alpha channel is found (asked once, then remembered).
  bool available();
  // Shows the picture (an ARGB32 cairo image surface) with its top-left
  // corner at (x, y), screen pixels; the window takes the picture's size.
  // Raised above every window when it comes on screen. Any thread.
  Status show(cairo_surface_t* picture, int x, int y);
  // Moves it, keeping its picture; nothing while hidden.
  Status move(int x, int y);
  // Raises it above every window again (windows raised since may cover it);
  // nothing while hidden.
  Status raise();
  // Takes it off the screen; nothing while hidden.
  Status hide();
  // hide(), answering a check of whether the screen has been repainted
  // without it since: a compositor does that a moment after the unmap, and a
  // capture read before then still holds the sprite. The check is true at
  // once when nothing of it showed. Called and checked on one thread.
  std::function<bool()> hide_watched();
  bool shown();

 private:
  struct Impl;
  template <class F>
  Status on_window(const char* what, F request);
  std::mutex m_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::platform::linux_backend
