#pragma once
// Scripted windows and processes for the window-queries seam. Windows are
// stacked in the order they are added (the last one on top); executables carry
// ".exe", so the tables keyed by executable name hold as written.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"

namespace tarvo::platform::fake {

struct FakeWindowInfo {
  WindowId id = 0;
  uint32_t pid = 0;  // 0: no process can be found for it
  std::string exe;   // full path of the process's executable; empty: unreadable
  std::string title;
  std::optional<Rect> rect;  // none: the window has no bounds
  bool visible = true;
};

class FakeWindowQueries : public WindowQueries {
 public:
  explicit FakeWindowQueries(ActionLog& log) : log_(log) {}

  std::optional<WindowId> foreground_window() override;
  Result<uint32_t> window_pid(WindowId w) override;
  Result<std::string> process_exe_path(uint32_t pid) override;
  uint32_t own_pid() override;
  Result<std::string> window_title(WindowId w) override;
  Result<Rect> window_frame_rect(WindowId w) override;
  bool window_exists(WindowId w) override;
  bool window_visible(WindowId w) override;
  std::optional<WindowId> toplevel_at(Point p) override;
  // Logged as "windows.set_foreground <id>"; the window then is in front.
  Status set_foreground(WindowId w) override;
  std::string executable_suffix() override { return ".exe"; }
  // Bottom to top: the order the windows were added.
  std::vector<WindowId> toplevel_windows() override;

  // Test controls.
  // As under X11: once one of the host's popup windows takes the keyboard, no
  // window is in front until set_foreground names one.
  void follow_popup_keyboard(FakeHost& host);
  void add_window(FakeWindowInfo w);  // on top of the others
  void remove_window(WindowId w);     // closed: it no longer exists
  void set_foreground_window(std::optional<WindowId> w);
  void set_own_pid(uint32_t pid);
  void set_title(WindowId w, std::string title);
  // A failing set_foreground answers this error and changes nothing.
  void fail_set_foreground(std::optional<std::string> error);

 private:
  const FakeWindowInfo* find(WindowId w) const;
  ActionLog& log_;
  mutable std::mutex m_;
  std::vector<FakeWindowInfo> stack_;  // bottom to top
  std::optional<WindowId> foreground_;
  uint32_t own_pid_ = 4242;
  std::optional<std::string> set_foreground_error_;
};

}  // namespace tarvo::platform::fake
