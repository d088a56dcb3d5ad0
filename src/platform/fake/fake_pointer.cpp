/*
 * Holds scripted answers for the pointer queries, plus two pieces of live state: the keys held
 * down and a one-shot motion wake. User keys and the program's own keys sit in separate sets that
 * key_down reads together. A wake is stored by wake_on_motion and then either run by move_to or
 * dropped by cancel_motion_wake.
 */
#include "platform/fake/fake_pointer.h"

namespace tarvo::platform::fake {

Monitor FakePointer::monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, bool primary,
                             double scale) {
  Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.work_area = {x, y, w, h};
  m.primary = primary;
  m.scale_factor = scale;
  return m;
}

Result<std::vector<Monitor>> FakePointer::monitors() {
  if (monitors_error) return err(*monitors_error);
  return monitor_list;
}

Result<Point> FakePointer::cursor_pos() {
  ++cursor_reads;
  if (!cursor) return err("cursor position unavailable");
  return *cursor;
}

bool FakePointer::key_down(Key k) {
  std::lock_guard<std::mutex> g(m_);
  // A key held in both sets stays down until both let go: after press and press_ours of Control,
  // release_ours alone still leaves it down.
  return down_.count(k) != 0 || ours_.count(k) != 0;
}

void FakePointer::press_ours(Key k) {
  std::lock_guard<std::mutex> g(m_);
  ours_.insert(k);
}

void FakePointer::release_ours(Key k) {
  std::lock_guard<std::mutex> g(m_);
  ours_.erase(k);
}

void FakePointer::press(Key k) {
  std::lock_guard<std::mutex> g(m_);
  // Counts only the change from up to down, so repeated presses without a release add one.
  if (k == Key::Escape && down_.count(k) == 0) ++escape_presses_;
  down_.insert(k);
}

uint64_t FakePointer::escape_presses() {
  std::lock_guard<std::mutex> g(m_);
  return escape_presses_;
}

void FakePointer::tap_escape() {
  std::lock_guard<std::mutex> g(m_);
  // The key sets stay untouched, so key_down misses the tap and only the count shows it.
  ++escape_presses_;
}

Status FakePointer::wake_on_motion(Point from, std::function<void()> moved) {
  if (!motion_wakes) return Pointer::wake_on_motion(from, std::move(moved));
  std::function<void()> now;
  {
    std::lock_guard<std::mutex> g(m_);
    // If the pointer has already left the starting point, no later move may come, so the callback
    // runs at once and replaces any wake still waiting. An unknown cursor position waits.
    if (cursor && *cursor != from) {
      now = std::move(moved);
      wake_from_.reset();
      moved_ = nullptr;
    } else {
      wake_from_ = from;
      moved_ = std::move(moved);
    }
  }
  if (now) now();
  return Status();
}

void FakePointer::cancel_motion_wake() {
  std::lock_guard<std::mutex> g(m_);
  wake_from_.reset();
  moved_ = nullptr;
}

bool FakePointer::motion_wake_waiting() {
  std::lock_guard<std::mutex> g(m_);
  return moved_ != nullptr;
}

void FakePointer::move_to(Point p) {
  std::function<void()> woken;
  {
    std::lock_guard<std::mutex> g(m_);
    cursor = p;
    if (moved_ && wake_from_ && *wake_from_ != p) {
      woken = std::move(moved_);
      // A moved-from std::function has an unspecified value, so it is cleared explicitly for
      // motion_wake_waiting. Clearing before the call also lets the callback ask for a new wake.
      moved_ = nullptr;
      wake_from_.reset();
    }
  }
  if (woken) woken();
}

void FakePointer::release(Key k) {
  std::lock_guard<std::mutex> g(m_);
  down_.erase(k);
}

Result<std::string> FakePointer::current_cursor_name() {
  if (!cursor_name) return err("the current cursor cannot be read");
  return *cursor_name;
}

}  // namespace tarvo::platform::fake
