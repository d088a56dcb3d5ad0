#pragma once
// The session's follow bird and its pill, shown by the platform itself: a
// transparent page that moves a picture over the desktop leaves its earlier
// places on screen, so where this layer can draw, the program flies the bird
// and draws each frame here.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform {

// The filter around the bird: two drop shadows of one colour and radius, then
// a brightness over the bird and its shadows (the paper halo, or a glow).
struct FollowGlow {
  Rgba color;
  double blur = 0;  // the shadows' radius, device pixels
  double brightness = 1;
  bool operator==(const FollowGlow&) const = default;
};

struct FollowBird {
  Point at;               // the top-left corner of its square, screen pixels
  uint32_t size = 0;      // the square's side, device pixels
  bool mirrored = false;  // facing left
  uint32_t frame = 0;     // of the flight strip's five
  double opacity = 1;
  std::optional<FollowGlow> glow;  // none: no filter at all
  bool operator==(const FollowBird&) const = default;
};

struct FollowPill {
  std::string text;    // plain text
  Point at;            // its top-left corner, screen pixels
  double scale = 1.0;  // device pixels per page pixel
  bool operator==(const FollowPill&) const = default;
};

// The count card's figure ("3", "2", "1", "go"): its text centred on an
// opaque box of the card's pill colour, laid over the middle of the page's
// own pill, which shows no text. A figure the page changed would blend into
// the one it showed before.
struct FollowFigure {
  std::string text;  // plain text
  Rect box;          // screen pixels
  double scale = 1.0;
  bool operator==(const FollowFigure&) const = default;
};

// What the page shows this frame; a part that is absent is hidden. Nothing
// shows outside clip, the page's own window, as nothing of the page does.
struct FollowFrame {
  std::optional<FollowBird> bird;
  std::optional<FollowPill> pill;
  std::optional<FollowFigure> figure;
  std::optional<Rect> clip;
  bool operator==(const FollowFrame&) const = default;
};

class FollowLayer {
 public:
  virtual ~FollowLayer() = default;
  // Whether it can draw on this display; without it the page paints the bird
  // itself.
  virtual bool available() = 0;
  // The five-frame flight strip (square frames side by side, the bird facing
  // right) the bird flaps from. Without it no bird is drawn.
  virtual Status set_strip(const Image& strip) = 0;
  // Shows exactly this frame, above every window, and hides what it lacks.
  virtual Status draw(const FollowFrame& frame) = 0;
  // Raises what is shown above windows raised since; nothing while hidden.
  virtual Status raise() = 0;
  // The pill's width for a text, border included, in page pixels (its
  // scale 1).
  virtual double pill_width(const std::string& text) = 0;
  // Takes the bird and the pill off the screen; nothing when hidden.
  virtual Status hide() = 0;
  // hide(), then waits up to timeout_ms until the screen has been repainted
  // without them, so that a capture taken next does not hold them.
  virtual Status hide_for_capture(uint32_t timeout_ms) {
    (void)timeout_ms;
    return hide();
  }
};

}  // namespace tarvo::platform
