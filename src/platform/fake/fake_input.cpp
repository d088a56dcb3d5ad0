/*
 * Plays keys and text into a log and, when one is attached, into a FakePointer's key state. A key
 * event is logged first, then checked against the scripted refusals, and only an accepted one
 * changes held_, the pointer and the on_key callback. The let_go and take_up_again calls reach
 * only the pointer's user keys and leave held_ alone.
 */
#include "platform/fake/fake_input.h"

#include <fmt/format.h>

namespace tarvo::platform::fake {

std::string key_name(Key k) {
  switch (k) {
    case Key::Control:
      return "Control";
    case Key::Shift:
      return "Shift";
    case Key::Alt:
      return "Alt";
    case Key::Super:
      return "Super";
    case Key::V:
      return "V";
    case Key::C:
      return "C";
    case Key::Insert:
      return "Insert";
    case Key::Escape:
      return "Escape";
    case Key::Return:
      return "Return";
    case Key::Dummy:
      return "Dummy";
  }
  return "?";
}

Status FakeInput::key(Key k, bool down) {
  log_.add(fmt::format("input: {} {}", key_name(k), down ? "down" : "up"));
  {
    std::lock_guard<std::mutex> g(m_);
    // The event is already in the log here, but a refused one leaves held_ and the keyboard
    // unchanged and skips on_key.
    if (failing.count({k, down})) return err(key_error);
    if (down)
      held_.insert(k);
    else
      held_.erase(k);
  }
  if (keyboard != nullptr) {
    // The chord's modifiers are keys of their own, as the real backend sends them.
    const bool own_key = k == Key::Control || k == Key::Shift;
    if (down)
      own_key ? keyboard->press_ours(k) : keyboard->press(k);
    else
      own_key ? keyboard->release_ours(k) : keyboard->release(k);
  }
  // The lock is released by now, so the callback may call key() or held() without deadlocking on
  // m_.
  if (on_key) on_key(k, down);
  return Status();
}

Status FakeInput::let_go(Key k) {
  log_.add(fmt::format("input: {} let go", key_name(k)));
  {
    std::lock_guard<std::mutex> g(m_);
    if (failing.count({k, false})) return err(key_error);
  }
  if (keyboard != nullptr) keyboard->release(k);
  return Status();
}

Status FakeInput::take_up_again(Key k) {
  log_.add(fmt::format("input: {} taken up again", key_name(k)));
  {
    std::lock_guard<std::mutex> g(m_);
    if (failing.count({k, true})) return err(key_error);
  }
  if (keyboard != nullptr) keyboard->press(k);
  return Status();
}

Status FakeInput::type_text(const std::string& utf8) {
  // Runs before type_error is read and outside the lock, so the callback can still make this very
  // call fail.
  if (on_type) on_type(utf8);
  log_.add("input: type " + utf8);
  std::lock_guard<std::mutex> g(m_);
  if (type_error) return err(*type_error);
  typed_.push_back(utf8);
  return Status();
}

void FakeInput::dummy_key() {
  log_.add("input: dummy_key");
}

std::set<Key> FakeInput::held() const {
  std::lock_guard<std::mutex> g(m_);
  return held_;
}

std::vector<std::string> FakeInput::typed() const {
  std::lock_guard<std::mutex> g(m_);
  return typed_;
}

}  // namespace tarvo::platform::fake
