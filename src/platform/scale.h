#pragma once
// The scale factor the desktop asks for: how many physical pixels a logical
// pixel of our windows and pages takes.
namespace tarvo::platform {

// The toolkit's own (integer) window scale when it is above 1; else the font
// resolution over 96, as the toolkit scales its own text (X11's Xft.dpi:
// how many HiDPI desktops scale, with no window scale at all). A resolution
// that is missing or out of reason counts as 96.
double desktop_scale(int toolkit_scale, double font_dpi);

}  // namespace tarvo::platform
