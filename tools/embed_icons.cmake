# cmake -DOUT=<file.cpp> -DTRAY=<png> -DBASE=<png> -P embed_icons.cmake
# Writes the two pictures the program keeps in itself (the tray icon and the
# hub's badge base) as byte arrays.
function(hex_array path var)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR n "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
  set(${var} "${body}" PARENT_SCOPE)
  set(${var}_SIZE ${n} PARENT_SCOPE)
endfunction()

hex_array("${TRAY}" TRAY_BYTES)
hex_array("${BASE}" BASE_BYTES)
file(WRITE ${OUT}.tmp "// Generated from the icon files; do not edit.
#include \"app/icons.h\"

namespace tarvo::app {
namespace {
const unsigned char kTray[] = {
${TRAY_BYTES}};
const unsigned char kBase[] = {
${BASE_BYTES}};
}  // namespace

const std::string& tray_icon_png() {
  static const std::string s(reinterpret_cast<const char*>(kTray), ${TRAY_BYTES_SIZE});
  return s;
}

const std::string& taskbar_base_png() {
  static const std::string s(reinterpret_cast<const char*>(kBase), ${BASE_BYTES_SIZE});
  return s;
}

}  // namespace tarvo::app
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
