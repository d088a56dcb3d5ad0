/*
 * Keeps the callbacks given to start and lets a test play events into them by hand. The helpers
 * for single events build a MouseEvent and pass it to send. Stored callbacks are copied out under
 * the mutex and run after it is released, so they may call back into the hook.
 */
#include "platform/fake/fake_mouse_hook.h"

namespace tarvo::platform::fake {

Status FakeMouseHook::start(std::function<MouseGrabs()> grabs,
                            std::function<bool(const MouseEvent&)> proc, GrabReport on_grab) {
  log_.add("mouse_hook.start");
  std::lock_guard<std::mutex> g(m_);
  // A failed start returns before anything is stored, so callbacks and started_ from an earlier
  // start stay in force.
  if (fail_) return err(*fail_);
  grabs_ = std::move(grabs);
  proc_ = std::move(proc);
  on_grab_ = std::move(on_grab);
  started_ = true;
  return Status();
}

void FakeMouseHook::grabs_changed() {
  std::lock_guard<std::mutex> g(m_);
  ++wakeups_;
}

void FakeMouseHook::fail_start(std::optional<std::string> error) {
  std::lock_guard<std::mutex> g(m_);
  fail_ = std::move(error);
}

bool FakeMouseHook::started() const {
  std::lock_guard<std::mutex> g(m_);
  return started_;
}

MouseGrabs FakeMouseHook::grabs() const {
  std::function<MouseGrabs()> f;
  {
    std::lock_guard<std::mutex> g(m_);
    f = grabs_;
  }
  // Until a start succeeds there is no callback, and the answer is a default MouseGrabs.
  return f ? f() : MouseGrabs{};
}

size_t FakeMouseHook::wakeups() const {
  std::lock_guard<std::mutex> g(m_);
  return wakeups_;
}

void FakeMouseHook::report_grab(MouseGesture g, const std::optional<std::string>& refusal) {
  GrabReport f;
  {
    std::lock_guard<std::mutex> lock(m_);
    f = on_grab_;
  }
  if (f) f(g, refusal);
}

bool FakeMouseHook::send(const MouseEvent& e) {
  std::function<bool(const MouseEvent&)> f;
  {
    std::lock_guard<std::mutex> g(m_);
    f = proc_;
  }
  // With no procedure stored the event counts as not swallowed.
  return f ? f(e) : false;
}

bool FakeMouseHook::down(MouseButton b, Point p, uint32_t mods) {
  return send({MouseEvent::Kind::Down, b, p, 0, mods});
}

bool FakeMouseHook::up(MouseButton b, Point p, uint32_t mods) {
  return send({MouseEvent::Kind::Up, b, p, 0, mods});
}

bool FakeMouseHook::move(Point p, uint32_t mods) {
  // Left only fills the button field; the kind marks this as a move.
  return send({MouseEvent::Kind::Move, MouseButton::Left, p, 0, mods});
}

bool FakeMouseHook::wheel(int32_t delta, Point p, uint32_t mods) {
  return send({MouseEvent::Kind::Wheel, MouseButton::Left, p, delta, mods});
}

}  // namespace tarvo::platform::fake
