#pragma once
// The pictures the program keeps in itself, as PNG bytes: the tray icon (the
// same picture as the pages' /mascot/tray-icon.png) and the 512x512 base of
// the hub window's badge icon.
#include <string>

namespace tarvo::app {

const std::string& tray_icon_png();
const std::string& taskbar_base_png();

}  // namespace tarvo::app
