#pragma once
// The system cursors on X11: XFixes replaces every cursor of a name at once,
// for every client, and the replacement outlives the process that made it.
// Only cursors that exist at the change are replaced: one a program loads
// later (a new window, a toolkit's first hover, a theme reload) is the
// theme's again, so while ours are up the cursor on screen is watched and a
// theme cursor of one of our names is replaced when it shows.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::x11 {

// The cursor names each of our three cursors stands in for: every name GTK,
// WebKit, Qt and the core cursor font ask the theme for.
struct CursorFamily {
  std::vector<const char*> names;
  unsigned core_shape;  // when the theme has no cursor of a name
};
const std::array<CursorFamily, 3>& cursor_families();  // arrow, hand, I-beam

class X11Cursors : public CursorService {
 public:
  ~X11Cursors() override;
  Status install(const CursorImage& arrow, const CursorImage& hand,
                 const CursorImage& ibeam) override;
  // Puts the theme's own cursors back under every name.
  Status restore() override;
  Status show_wait_arrow() override;

  // Reads the cursor events queued on our connection; the main loop calls it
  // when the connection is readable.
  void drain();

 private:
  // What a family shows while ours are up: the pixels a cursor of ours
  // carries (premultiplied ARGB, as the server reports them), or none for
  // one that is not watched (the theme's wait cursor).
  struct Wanted {
    CursorImage source;
    std::vector<uint32_t> argb;
  };

  Display* display();
  void schedule_drain();
  // Makes a cursor of ours for each name of family f and puts it in place of
  // every cursor of that name; the one it replaces is freed.
  void put_in_place(Display* d, size_t f, const char* only_name = nullptr);
  void keep(Display* d, const std::string& name, Cursor c);
  void watch(Display* d, bool on);
  void on_shown(Display* d, unsigned long serial, Atom name);

  std::mutex m_;
  Display* d_ = nullptr;
  bool tried_ = false;
  unsigned fd_watch_ = 0;
  int event_base_ = -1;
  // Freeing the cursors just installed and closing their connection left
  // the server unable to report the current cursor to any client, and once
  // brought Xvfb down: the newest cursor of each name and one connection stay
  // alive.
  std::map<std::string, Cursor> held_;
  std::array<std::optional<Wanted>, 3> wanted_;
  bool watching_ = false;
  std::map<Atom, std::pair<size_t, const char*>> names_;  // atom -> family, name
  std::set<unsigned long> ours_;                          // serials seen to be ours
  std::set<unsigned long> foreign_;                       // serials replaced once
};

}  // namespace tarvo::platform::x11
