// Where a host window takes the mouse: nowhere while it lets cursor events
// through, else inside the region its page draws, else everywhere.
#include <gtk/gtk.h>

#include <cmath>

#include "platform/linux/gtk_host_private.h"
#include "platform/linux/gtk_scale.h"

namespace tarvo::platform::linux_backend {

Status GtkWindowImpl::set_input_region(std::optional<std::vector<Rect>> region) {
  return op([this, region = std::move(region)]() mutable {
    input_region_ = std::move(region);
    apply_input_shape();
    return Status();
  });
}

void GtkWindowImpl::apply_input_shape() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return;
  if (!click_through_ && !input_region_) {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    return;
  }
  cairo_region_t* shape = cairo_region_create();
  if (!click_through_) {
    // Logical pixels to GDK's units, rounded outward: a pixel the page
    // draws on the edge still takes its click.
    double zoom = window_zoom(gtk_widget_get_scale_factor(win_));
    for (const Rect& r : *input_region_) {
      int x0 = int(std::floor(r.x * zoom)), y0 = int(std::floor(r.y * zoom));
      int x1 = int(std::ceil((double(r.x) + r.width) * zoom));
      int y1 = int(std::ceil((double(r.y) + r.height) * zoom));
      if (x1 <= x0 || y1 <= y0) continue;
      cairo_rectangle_int_t c{x0, y0, x1 - x0, y1 - y0};
      cairo_region_union_rectangle(shape, &c);
    }
  }
  gdk_window_input_shape_combine_region(gw, shape, 0, 0);
  cairo_region_destroy(shape);
}

}  // namespace tarvo::platform::linux_backend
