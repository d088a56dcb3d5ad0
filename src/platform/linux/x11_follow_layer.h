#pragma once
// The follow layer on X11: three sprites, the bird, its pill and the count
// card's figure, drawn by cairo
// (the pill's text by Pango) as the overlay page styles them. A picture is
// made only when what it shows changes; a bird that only flies is a move.
#include <memory>
#include <mutex>

#include "platform/follow_layer.h"
#include "platform/linux/x11_sprite.h"

namespace tarvo::platform::linux_backend {

class X11FollowLayer : public FollowLayer {
 public:
  X11FollowLayer();
  ~X11FollowLayer() override;

  bool available() override;
  Status set_strip(const Image& strip) override;
  Status draw(const FollowFrame& frame) override;
  Status raise() override;
  Status hide() override;
  double pill_width(const std::string& text) override;
  Status hide_for_capture(uint32_t timeout_ms) override;

 private:
  struct Impl;
  std::mutex m_;
  std::unique_ptr<Impl> impl_;
  X11Sprite bird_{"Tarvo Follow Bird"};
  X11Sprite pill_{"Tarvo Follow Pill"};
  X11Sprite figure_{"Tarvo Count Figure"};
};

// The bird's picture alone, for checks of its look: the frame of the strip
// (an ARGB32 surface of five square frames) at the frame's size, with its
// filter and opacity, and the margin its shadows take on each side. nullptr
// when it cannot be made; the caller destroys it.
cairo_surface_t* follow_bird_picture(cairo_surface_t* strip, const FollowBird& b, int* margin);
// The pill's width for a text at scale 1, its shadow left out.
double follow_pill_width(const std::string& text);
// The pill's picture for a text at a scale, its shadow included.
cairo_surface_t* follow_pill_picture(const std::string& text, double scale);
// The count figure's picture: the box filled with the card's pill colour and
// the text centred on it.
cairo_surface_t* follow_figure_picture(const FollowFigure& f);

}  // namespace tarvo::platform::linux_backend
