#pragma once
// Scripted monitors, cursor, keyboard state and cursor name.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tarvo::platform::fake {

class FakePointer : public Pointer {
 public:
  Result<std::vector<Monitor>> monitors() override;
  Result<Point> cursor_pos() override;
  bool key_down(Key k) override;
  uint64_t escape_presses() override;
  Result<std::string> current_cursor_name() override;
  Status wake_on_motion(Point from, std::function<void()> moved) override;
  void cancel_motion_wake() override;

  // A monitor record at (x, y) with the given size and scale.
  static Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, bool primary = false,
                         double scale = 1.0);

  // The user's hold of a key.
  void press(Key k);
  void release(Key k);
  // A key the program's own input holds down: a separate key, as on X11 where
  // our chord's modifiers are the right-hand ones. key_down reads either.
  void press_ours(Key k);
  void release_ours(Key k);
  // A press and release of Esc between two polls of key_down.
  void tap_escape();
  // The pointer moved to p: the wake waiting runs when p is away from where
  // it was asked from.
  void move_to(Point p);
  // Whether a motion wake is waiting.
  bool motion_wake_waiting();

  std::vector<Monitor> monitor_list;
  std::optional<std::string> monitors_error;
  std::optional<Point> cursor;  // none: the position cannot be read
  std::optional<std::string> cursor_name = std::string("left_ptr");
  // Off: wake_on_motion fails, as on a display that cannot tell.
  bool motion_wakes = false;
  uint64_t cursor_reads = 0;

 private:
  std::mutex m_;
  std::set<Key> down_;
  std::set<Key> ours_;
  uint64_t escape_presses_ = 0;
  std::optional<Point> wake_from_;
  std::function<void()> moved_;
};

}  // namespace tarvo::platform::fake
