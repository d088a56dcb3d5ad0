#include "platform/linux/x11_follow_layer.h"

#include <cairo.h>
#include <fmt/format.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarvo::platform::linux_backend {
namespace {

constexpr int kFrames = kStripFrames;

// The pill as the page styles it, in page pixels: bold 11.5-pixel text on a
// line 1.25 high, 3 and 9 pixels of padding inside a 2-pixel ink border, and
// a hard ink shadow 2 pixels down and right.
constexpr double kPillFont = 11.5, kPillLine = 11.5 * 1.25, kPillPadX = 9, kPillPadY = 3;
constexpr double kPillBorder = 2, kPillShadow = 2;
constexpr double kInk[3] = {0x22 / 255.0, 0x22 / 255.0, 0x2a / 255.0};
constexpr double kPillFill[4] = {16 / 255.0, 20 / 255.0, 36 / 255.0, 0.92};
// Longer texts end in an ellipsis rather than make a window wider than the
// screen.
constexpr double kPillMaxText = 1400;

// The count card's pill as the page styles it: bold 15-pixel white text on
// #1b1d2a.
constexpr double kFigureFont = 15;
constexpr double kFigureFill[3] = {0x1b / 255.0, 0x1d / 255.0, 0x2a / 255.0};

// Pictures of the bird kept for reuse: a flight cycles through a few.
constexpr size_t kBirdCache = 48;

// The blur of a drop shadow over one channel, in both directions: a Gaussian
// whose deviation is the shadow's radius, which is how wide the web engine
// draws the page's glows.
void gaussian(std::vector<float>& a, int w, int h, double sigma) {
  if (sigma <= 0.05) return;
  int r = int(std::ceil(sigma * 3));
  std::vector<float> k(size_t(2 * r + 1));
  float sum = 0;
  for (int i = -r; i <= r; ++i)
    sum += k[size_t(i + r)] = float(std::exp(-i * i / (2 * sigma * sigma)));
  for (float& v : k) v /= sum;
  std::vector<float> t(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = 0;
      for (int i = -r; i <= r; ++i) {
        int xx = x + i;
        if (xx >= 0 && xx < w) v += k[size_t(i + r)] * a[size_t(y) * w + xx];
      }
      t[size_t(y) * w + x] = v;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = 0;
      for (int i = -r; i <= r; ++i) {
        int yy = y + i;
        if (yy >= 0 && yy < h) v += k[size_t(i + r)] * t[size_t(yy) * w + x];
      }
      a[size_t(y) * w + x] = v;
    }
}

// Premultiplied pixels as floats, r g b a in turn.
struct Pixels {
  int w = 0, h = 0;
  std::vector<float> p;
};

Pixels read(cairo_surface_t* s) {
  cairo_surface_flush(s);
  Pixels px;
  px.w = cairo_image_surface_get_width(s);
  px.h = cairo_image_surface_get_height(s);
  px.p.resize(size_t(px.w) * px.h * 4);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < px.h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < px.w; ++x) {
      uint32_t v = row[x];
      float* o = &px.p[(size_t(y) * px.w + x) * 4];
      o[0] = float((v >> 16) & 255) / 255;
      o[1] = float((v >> 8) & 255) / 255;
      o[2] = float(v & 255) / 255;
      o[3] = float(v >> 24) / 255;
    }
  }
  return px;
}

void write(const Pixels& px, cairo_surface_t* s) {
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  for (int y = 0; y < px.h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < px.w; ++x) {
      const float* i = &px.p[(size_t(y) * px.w + x) * 4];
      uint32_t a = byte(i[3]);
      // Premultiplied: no channel above its alpha.
      row[x] = (a << 24) | (std::min(byte(i[0]), a) << 16) | (std::min(byte(i[1]), a) << 8) |
               std::min(byte(i[2]), a);
    }
  }
  cairo_surface_mark_dirty(s);
}

// A drop shadow with no offset: the picture's own shape blurred and filled
// with the colour, laid under it.
void drop_shadow(Pixels& px, const Rgba& c, double blur) {
  std::vector<float> a(size_t(px.w) * px.h);
  for (size_t i = 0; i < a.size(); ++i) a[i] = px.p[i * 4 + 3];
  gaussian(a, px.w, px.h, blur);
  float ca = c.a / 255.0f;
  float cr = c.r / 255.0f * ca, cg = c.g / 255.0f * ca, cb = c.b / 255.0f * ca;
  for (size_t i = 0; i < a.size(); ++i) {
    float* o = &px.p[i * 4];
    float under = 1 - o[3];
    o[0] += cr * a[i] * under;
    o[1] += cg * a[i] * under;
    o[2] += cb * a[i] * under;
    o[3] += ca * a[i] * under;
  }
}

int bird_margin(const FollowBird& b) {
  double blur = b.glow ? b.glow->blur : 0;
  // Two shadows in a row reach about three deviations of both together.
  return std::clamp(int(std::ceil(blur * 4.3)) + 1, 1, 64);
}

bool valid_surface(cairo_surface_t* s) {
  return s != nullptr && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

cairo_surface_t* follow_bird_picture(cairo_surface_t* strip, const FollowBird& b, int* margin) {
  if (strip == nullptr || b.size == 0 || b.size > 1024 || b.frame >= kFrames) return nullptr;
  int side = cairo_image_surface_get_height(strip);
  if (side <= 0 || cairo_image_surface_get_width(strip) < side * kFrames) return nullptr;
  int m = bird_margin(b);
  int d = int(b.size), w = d + 2 * m;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, w);
  if (!valid_surface(s)) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_t* cr = cairo_create(s);
  cairo_translate(cr, b.mirrored ? m + d : m, m);
  cairo_scale(cr, (b.mirrored ? -1.0 : 1.0) * d / side, double(d) / side);
  cairo_set_source_surface(cr, strip, -double(b.frame) * side, 0);
  // Crisp, as the web engine scales the page's sprite.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, side, side);
  cairo_fill(cr);
  cairo_destroy(cr);
  Pixels px = read(s);
  if (b.glow) {
    drop_shadow(px, b.glow->color, b.glow->blur);
    drop_shadow(px, b.glow->color, b.glow->blur);
    // Brightness over the bird and its shadows alike.
    float k = float(b.glow->brightness);
    for (size_t i = 0; i < px.p.size(); i += 4)
      for (int c = 0; c < 3; ++c) px.p[i + c] = std::min(px.p[i + c] * k, px.p[i + 3]);
  }
  if (b.opacity < 1) {
    float o = float(std::clamp(b.opacity, 0.0, 1.0));
    for (float& v : px.p) v *= o;
  }
  write(px, s);
  if (margin != nullptr) *margin = m;
  return s;
}

namespace {

// The pill's one line of text, ellipsized past its longest.
PangoLayout* pill_layout(cairo_t* cr, const std::string& text, double s) {
  PangoLayout* layout = text_layout(cr, "Sans Bold", kPillFont * s, text);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_width(layout, int(kPillMaxText * s * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  return layout;
}

}  // namespace

double follow_pill_width(const std::string& text) {
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* pcr = cairo_create(probe);
  PangoLayout* layout = pill_layout(pcr, text, 1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  cairo_destroy(pcr);
  cairo_surface_destroy(probe);
  return tw + 2 * (kPillPadX + kPillBorder);
}

cairo_surface_t* follow_pill_picture(const std::string& text, double scale) {
  double s = scale > 0 && scale < 16 ? scale : 1.0;
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* pcr = cairo_create(probe);
  PangoLayout* layout = pill_layout(pcr, text, s);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double inner_h = kPillLine * s;
  double pw = tw + 2 * (kPillPadX + kPillBorder) * s;
  double ph = inner_h + 2 * (kPillPadY + kPillBorder) * s;
  int w = int(std::ceil(pw + kPillShadow * s)), h = int(std::ceil(ph + kPillShadow * s));
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (valid_surface(img)) {
    cairo_t* cr = cairo_create(img);
    // The shadow shows only outside the pill, as a box shadow does.
    cairo_capsule(cr, kPillShadow * s, kPillShadow * s, pw, ph);
    cairo_set_source_rgb(cr, kInk[0], kInk[1], kInk[2]);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_capsule(cr, 0, 0, pw, ph);
    cairo_fill(cr);
    double bw = kPillBorder * s;
    cairo_capsule(cr, bw, bw, pw - 2 * bw, ph - 2 * bw);
    cairo_set_source_rgba(cr, kPillFill[0], kPillFill[1], kPillFill[2], kPillFill[3]);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, bw + kPillPadX * s, bw + kPillPadY * s + (inner_h - th) / 2);
    pango_cairo_update_layout(cr, layout);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(img);
  }
  g_object_unref(layout);
  cairo_destroy(pcr);
  cairo_surface_destroy(probe);
  if (!valid_surface(img)) {
    cairo_surface_destroy(img);
    return nullptr;
  }
  return img;
}

cairo_surface_t* follow_figure_picture(const FollowFigure& f) {
  if (f.box.width == 0 || f.box.height == 0 || f.box.width > 1024 || f.box.height > 1024)
    return nullptr;
  double s = f.scale > 0 && f.scale < 16 ? f.scale : 1.0;
  int w = int(f.box.width), h = int(f.box.height);
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (!valid_surface(img)) {
    cairo_surface_destroy(img);
    return nullptr;
  }
  cairo_t* cr = cairo_create(img);
  cairo_set_source_rgb(cr, kFigureFill[0], kFigureFill[1], kFigureFill[2]);
  cairo_paint(cr);
  PangoLayout* layout = text_layout(cr, "Sans Bold", kFigureFont * s, f.text);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, std::round((w - tw) / 2.0), std::round((h - th) / 2.0));
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(img);
  return img;
}

struct X11FollowLayer::Impl {
  cairo_surface_t* strip = nullptr;
  std::unordered_map<std::string, double> pill_widths;
  // The bird's pictures by what they show, oldest first.
  struct Look {
    FollowBird key;  // at is left out
    cairo_surface_t* picture = nullptr;
    int margin = 0;
  };
  std::deque<Look> looks;
  // What the sprites show now.
  std::optional<FollowBird> bird;  // its key, as in looks
  bool bird_cropped = false;       // cut off at the edge of the page's window
  cairo_surface_t* pill = nullptr;
  bool pill_cropped = false;
  std::string pill_text;
  double pill_scale = 0;
  cairo_surface_t* figure = nullptr;
  std::optional<FollowFigure> figure_shows;
  bool figure_cropped = false;

  ~Impl() {
    forget_looks();
    if (figure != nullptr) cairo_surface_destroy(figure);
    if (pill != nullptr) cairo_surface_destroy(pill);
    if (strip != nullptr) cairo_surface_destroy(strip);
  }

  void forget_looks() {
    for (Look& l : looks) cairo_surface_destroy(l.picture);
    looks.clear();
    bird.reset();
  }

  // What a picture of the bird depends on, in the steps it is drawn at: an
  // opacity or a glow half-way through its change is not a new picture at
  // every frame.
  static FollowBird key_of(const FollowBird& b) {
    FollowBird k = b;
    k.at = {};
    k.opacity = std::round(std::clamp(b.opacity, 0.0, 1.0) * 64) / 64;
    if (k.glow) {
      k.glow->blur = std::round(k.glow->blur * 4) / 4;
      k.glow->brightness = std::round(k.glow->brightness * 32) / 32;
    }
    return k;
  }

  const Look* look_for(const FollowBird& key) {
    for (const Look& l : looks)
      if (l.key == key) return &l;
    int margin = 0;
    cairo_surface_t* p = follow_bird_picture(strip, key, &margin);
    if (p == nullptr) return nullptr;
    if (looks.size() >= kBirdCache) {
      cairo_surface_destroy(looks.front().picture);
      looks.pop_front();
    }
    looks.push_back({key, p, margin});
    return &looks.back();
  }
};

X11FollowLayer::X11FollowLayer() : impl_(std::make_unique<Impl>()) {}

X11FollowLayer::~X11FollowLayer() = default;

bool X11FollowLayer::available() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (impl_->strip == nullptr) return false;
  }
  return bird_.available() && pill_.available() && figure_.available();
}

Status X11FollowLayer::set_strip(const Image& img) {
  auto made = strip_from_rgba(img);
  if (!made) return err(made.error());
  cairo_surface_t* s = *made;
  std::lock_guard<std::mutex> g(m_);
  impl_->forget_looks();
  if (impl_->strip != nullptr) cairo_surface_destroy(impl_->strip);
  impl_->strip = s;
  return Status();
}

namespace {

// The part of a picture inside a rectangle of it.
cairo_surface_t* crop(cairo_surface_t* pic, int x, int y, int w, int h) {
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (!valid_surface(part)) {
    cairo_surface_destroy(part);
    return nullptr;
  }
  cairo_t* cr = cairo_create(part);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, pic, -x, -y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(part);
  return part;
}

// Shows a picture with its top-left corner at (x, y), only its part inside
// clip: a move when it is the picture shown already and none of it is cut
// off. cropped says whether what the sprite shows is cut off.
Status place(X11Sprite& sprite, cairo_surface_t* pic, int x, int y, bool same, bool& cropped,
             const std::optional<Rect>& clip) {
  int w = cairo_image_surface_get_width(pic), h = cairo_image_surface_get_height(pic);
  int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
  if (clip) {
    x0 = std::max<int64_t>(x0, clip->x);
    y0 = std::max<int64_t>(y0, clip->y);
    x1 = std::min<int64_t>(x1, int64_t(clip->x) + clip->width);
    y1 = std::min<int64_t>(y1, int64_t(clip->y) + clip->height);
  }
  if (x1 <= x0 || y1 <= y0) {
    cropped = false;
    return sprite.hide();
  }
  bool whole = x0 == x && y0 == y && x1 == int64_t(x) + w && y1 == int64_t(y) + h;
  if (whole && same && !cropped && sprite.shown()) return sprite.move(x, y);
  cairo_surface_t* part = pic;
  if (!whole) {
    part = crop(pic, int(x0 - x), int(y0 - y), int(x1 - x0), int(y1 - y0));
    if (part == nullptr) return err("no memory for the follow bird's picture");
  }
  Status s = sprite.show(part, int(x0), int(y0));
  if (part != pic) cairo_surface_destroy(part);
  cropped = !whole;
  return s;
}

}  // namespace

Status X11FollowLayer::draw(const FollowFrame& f) {
  std::lock_guard<std::mutex> g(m_);
  Impl& l = *impl_;
  Status result;
  auto keep = [&result](Status s) {
    if (!s) result = s;
  };
  bool bird_came = false;
  if (!f.bird) {
    keep(bird_.hide());
  } else {
    FollowBird key = Impl::key_of(*f.bird);
    bool same = l.bird && *l.bird == key;
    if (const Impl::Look* look = l.look_for(key)) {
      bird_came = !bird_.shown();
      Status s = place(bird_, look->picture, f.bird->at.x - look->margin,
                       f.bird->at.y - look->margin, same, l.bird_cropped, f.clip);
      if (s)
        l.bird = key;
      else
        l.bird.reset();
      keep(s);
    } else {
      keep(err("the follow bird's picture cannot be made"));
    }
  }
  if (!f.figure) {
    keep(figure_.hide());
  } else {
    bool same = l.figure != nullptr && l.figure_shows && l.figure_shows->text == f.figure->text &&
                l.figure_shows->scale == f.figure->scale &&
                l.figure_shows->box.width == f.figure->box.width &&
                l.figure_shows->box.height == f.figure->box.height;
    if (!same) {
      if (l.figure != nullptr) cairo_surface_destroy(l.figure);
      l.figure = follow_figure_picture(*f.figure);
      l.figure_shows = f.figure;
    }
    if (l.figure == nullptr)
      keep(err("the count figure's picture cannot be made"));
    else
      keep(place(figure_, l.figure, f.figure->box.x, f.figure->box.y, same, l.figure_cropped,
                 f.clip));
  }
  if (!f.pill) {
    keep(pill_.hide());
    return result;
  }
  const FollowPill& p = *f.pill;
  bool same = l.pill != nullptr && l.pill_text == p.text && l.pill_scale == p.scale;
  if (!same) {
    if (l.pill != nullptr) cairo_surface_destroy(l.pill);
    l.pill = follow_pill_picture(p.text, p.scale);
    l.pill_text = p.text;
    l.pill_scale = p.scale;
  }
  if (l.pill == nullptr) {
    keep(err("the follow pill's picture cannot be made"));
    return result;
  }
  keep(place(pill_, l.pill, p.at.x, p.at.y, same, l.pill_cropped, f.clip));
  // The pill rides above the bird, as on the page.
  if (bird_came) keep(pill_.raise());
  return result;
}

Status X11FollowLayer::raise() {
  std::lock_guard<std::mutex> g(m_);
  if (Status s = bird_.raise(); !s) return s;
  if (Status s = figure_.raise(); !s) return s;
  return pill_.raise();
}

double X11FollowLayer::pill_width(const std::string& text) {
  // The typed pill asks for each of its few lengths again at every frame.
  std::lock_guard<std::mutex> g(m_);
  auto& widths = impl_->pill_widths;
  if (auto it = widths.find(text); it != widths.end()) return it->second;
  if (widths.size() > 256) widths.clear();
  return widths[text] = follow_pill_width(text);
}

Status X11FollowLayer::hide() {
  std::lock_guard<std::mutex> g(m_);
  Status b = bird_.hide();
  Status p = pill_.hide();
  Status c = figure_.hide();
  return !b ? b : !p ? p : c;
}

Status X11FollowLayer::hide_for_capture(uint32_t timeout_ms) {
  std::lock_guard<std::mutex> g(m_);
  std::function<bool()> bird_gone = bird_.hide_watched();
  std::function<bool()> pill_gone = pill_.hide_watched();
  std::function<bool()> figure_gone = figure_.hide_watched();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool b = false, p = false, c = false;
  while (!((b = b || bird_gone()) && (p = p || pill_gone()) && (c = c || figure_gone()))) {
    if (std::chrono::steady_clock::now() >= until)
      return err(fmt::format("the screen still showed the follow bird after {} ms", timeout_ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Status();
}

}  // namespace tarvo::platform::linux_backend
