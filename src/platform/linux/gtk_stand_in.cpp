// A picture drawn by the platform in place of a page that has not painted
// yet: the web process takes a second or more to start on a loaded machine,
// and the user should not wait that long to see the program is there.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/gtk_host.h"

namespace tarvo::platform::linux_backend {
namespace {

// The picture's own alpha, blurred by stacking it at offsets within radius
// blur, filled with a colour: a soft shadow under it, in cairo alone.
void soft_shadow(cairo_t* cr, cairo_surface_t* pic, double x, double y, double blur, double r,
                 double g, double b, double a) {
  int reach = std::max(1, int(std::ceil(blur)));
  int n = 0;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx)
      if (dx * dx + dy * dy <= reach * reach) ++n;
  // Each layer adds its share of the alpha; together they make about a.
  cairo_set_source_rgba(cr, r, g, b, std::min(1.0, 2.6 * a / n));
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx)
      if (dx * dx + dy * dy <= reach * reach) cairo_mask_surface(cr, pic, x + dx, y + dy);
}

// area's size, with the picture kept whole and centred in box (both on
// screen) over the same two shadows the pages give the resting bird.
cairo_surface_t* stand_in_picture(const Image& picture, Rect area, Rect box) {
  cairo_surface_t* src = cairo_from_rgba(picture);
  if (src == nullptr) return nullptr;
  double k = std::min(double(box.width) / picture.width, double(box.height) / picture.height);
  int w = std::max(1, int(std::lround(picture.width * k)));
  int h = std::max(1, int(std::lround(picture.height * k)));
  cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* sc = cairo_create(scaled);
  cairo_scale(sc, double(w) / picture.width, double(h) / picture.height);
  cairo_set_source_surface(sc, src, 0, 0);
  cairo_paint(sc);
  cairo_destroy(sc);
  cairo_surface_destroy(src);

  cairo_surface_t* out =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(area.width), int(area.height));
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    cairo_surface_destroy(scaled);
    return nullptr;
  }
  double x = double(box.x - area.x) + (double(box.width) - w) / 2;
  double y = double(box.y - area.y) + (double(box.height) - h) / 2;
  double s = std::max(1.0, box.width / 60.0);  // the page's bird is 60 pixels
  cairo_t* cr = cairo_create(out);
  soft_shadow(cr, scaled, x, y + 2 * s, 3 * s, 0, 0, 0, 0.45);
  soft_shadow(cr, scaled, x, y, 1 * s, 27 / 255.0, 42 / 255.0, 74 / 255.0, 0.85);
  cairo_set_source_surface(cr, scaled, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(scaled);
  cairo_surface_flush(out);
  return out;
}

}  // namespace

Status GtkHost::show_stand_in(const std::string& label, const Image& picture, Rect area, Rect box) {
  if (!on_main_thread()) return err("the stand-in is shown from the main thread");
  if (area.width == 0 || area.height == 0 || area.width > 4096 || area.height > 4096 ||
      picture.empty())
    return err("nothing to stand in with");
  // Without a compositor the clear pixels around the picture show black.
  if (!gdk_screen_is_composited(gdk_screen_get_default())) return Status();
  if (!stand_in_) stand_in_ = std::make_unique<X11Sprite>("Tarvo " + label + " stand-in");
  if (!stand_in_->available()) return Status();
  cairo_surface_t* pic = stand_in_picture(picture, area, box);
  if (pic == nullptr) return err("no memory for the stand-in picture");
  Status s = stand_in_->show(pic, area.x, area.y);
  cairo_surface_destroy(pic);
  if (s) stand_in_label_ = label;
  return s;
}

}  // namespace tarvo::platform::linux_backend
