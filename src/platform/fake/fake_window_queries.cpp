/*
 * Answers window queries from a list of window records, ordered bottom to top, and a separately
 * kept foreground id. The test controls edit that same state, and m_ guards both sides. Lookups by
 * id go through find, and errors are built from what the record lacks.
 */
#include "platform/fake/fake_window_queries.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::platform::fake {

// The caller must hold m_. The pointer leads into stack_, so it must be used before the lock is
// released or the list changes.
const FakeWindowInfo* FakeWindowQueries::find(WindowId w) const {
  for (const auto& info : stack_)
    if (info.id == w) return &info;
  return nullptr;
}

std::vector<WindowId> FakeWindowQueries::toplevel_windows() {
  std::lock_guard<std::mutex> g(m_);
  std::vector<WindowId> out;
  for (const auto& info : stack_) out.push_back(info.id);
  return out;
}

std::optional<WindowId> FakeWindowQueries::foreground_window() {
  std::lock_guard<std::mutex> g(m_);
  return foreground_;
}

Result<uint32_t> FakeWindowQueries::window_pid(WindowId w) {
  std::lock_guard<std::mutex> g(m_);
  const FakeWindowInfo* info = find(w);
  if (info == nullptr) return err(fmt::format("window {} is gone", w));
  // A window that exists without a known process gets a different error from one that is gone.
  if (info->pid == 0) return err(fmt::format("no process known for window {}", w));
  return info->pid;
}

Result<std::string> FakeWindowQueries::process_exe_path(uint32_t pid) {
  std::lock_guard<std::mutex> g(m_);
  // Several windows may share a pid; the lowest one with a path answers, and records with an empty
  // exe are passed over.
  for (const auto& info : stack_)
    if (info.pid == pid && !info.exe.empty()) return info.exe;
  return err(fmt::format("cannot read the executable of process {}", pid));
}

uint32_t FakeWindowQueries::own_pid() {
  std::lock_guard<std::mutex> g(m_);
  return own_pid_;
}

Result<std::string> FakeWindowQueries::window_title(WindowId w) {
  std::lock_guard<std::mutex> g(m_);
  const FakeWindowInfo* info = find(w);
  if (info == nullptr) return err(fmt::format("window {} is gone", w));
  return info->title;
}

Result<Rect> FakeWindowQueries::window_frame_rect(WindowId w) {
  std::lock_guard<std::mutex> g(m_);
  const FakeWindowInfo* info = find(w);
  if (info == nullptr || !info->rect) return err(fmt::format("window {} has no bounds", w));
  return *info->rect;
}

bool FakeWindowQueries::window_exists(WindowId w) {
  std::lock_guard<std::mutex> g(m_);
  return find(w) != nullptr;
}

bool FakeWindowQueries::window_visible(WindowId w) {
  std::lock_guard<std::mutex> g(m_);
  const FakeWindowInfo* info = find(w);
  return info != nullptr && info->visible;
}

std::optional<WindowId> FakeWindowQueries::toplevel_at(Point p) {
  std::lock_guard<std::mutex> g(m_);
  // Walks from the back of the list because the last window is on top, so where windows overlap
  // the upper one wins. Windows without bounds cannot be hit.
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (!it->rect) continue;
    const Rect& r = *it->rect;
    // The right and bottom edges are outside: x = 100 with width 50 covers 100 to 149. The sums
    // are made in 64 bits so that a window near the end of the int32 range does not overflow.
    if (p.x >= r.x && p.y >= r.y && int64_t(p.x) < int64_t(r.x) + r.width &&
        int64_t(p.y) < int64_t(r.y) + r.height)
      return it->id;
  }
  return std::nullopt;
}

Status FakeWindowQueries::set_foreground(WindowId w) {
  log_.add(fmt::format("windows.set_foreground {}", w));
  std::lock_guard<std::mutex> g(m_);
  // Both checks come before the assignment, so a refused call or an unknown window leaves the
  // foreground as it was, though the attempt is already logged.
  if (set_foreground_error_) return err(*set_foreground_error_);
  if (find(w) == nullptr) return err(fmt::format("window {} is gone", w));
  foreground_ = w;
  return Status();
}

void FakeWindowQueries::add_window(FakeWindowInfo w) {
  std::lock_guard<std::mutex> g(m_);
  // Adding an id again replaces its old record and puts the window on top. This keeps ids unique,
  // which find and set_title rely on.
  stack_.erase(std::remove_if(stack_.begin(), stack_.end(),
                              [&](const FakeWindowInfo& i) { return i.id == w.id; }),
               stack_.end());
  stack_.push_back(std::move(w));
}

void FakeWindowQueries::remove_window(WindowId w) {
  std::lock_guard<std::mutex> g(m_);
  stack_.erase(std::remove_if(stack_.begin(), stack_.end(),
                              [&](const FakeWindowInfo& i) { return i.id == w; }),
               stack_.end());
}

// Unlike set_foreground, this neither logs nor checks that the window exists, and the scripted
// error does not apply to it.
void FakeWindowQueries::set_foreground_window(std::optional<WindowId> w) {
  std::lock_guard<std::mutex> g(m_);
  foreground_ = w;
}

void FakeWindowQueries::follow_popup_keyboard(FakeHost& host) {
  // The callback holds a bare this, so this object must still exist whenever the host runs it. It
  // takes m_ itself when it runs.
  host.on_popup_keyboard([this] {
    std::lock_guard<std::mutex> g(m_);
    foreground_.reset();
  });
}

void FakeWindowQueries::set_own_pid(uint32_t pid) {
  std::lock_guard<std::mutex> g(m_);
  own_pid_ = pid;
}

void FakeWindowQueries::set_title(WindowId w, std::string title) {
  std::lock_guard<std::mutex> g(m_);
  // An unknown id changes nothing. Since ids are unique, the title is moved from at most once.
  for (auto& info : stack_)
    if (info.id == w) info.title = std::move(title);
}

void FakeWindowQueries::fail_set_foreground(std::optional<std::string> error) {
  std::lock_guard<std::mutex> g(m_);
  set_foreground_error_ = std::move(error);
}

}  // namespace tarvo::platform::fake
