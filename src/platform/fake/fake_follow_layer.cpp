/*
 * Keeps the frame now visible and a list of those drawn, logging when the layer appears, is raised
 * or disappears, so redrawing a visible layer adds no log entries.
 */
#include "platform/fake/fake_follow_layer.h"

namespace tarvo::platform::fake {

Status FakeFollowLayer::set_strip(const Image& strip) {
  std::lock_guard<std::mutex> g(m_);
  strip_ = {strip.width, strip.height};
  return Status();
}

Status FakeFollowLayer::draw(const FollowFrame& frame) {
  std::lock_guard<std::mutex> g(m_);
  // Recorded before the check for emptiness, so drawn() includes blank frames.
  drawn_.push_back(frame);
  // A blank frame acts as a hide: two visible frames and a blank one log one show and one hide.
  if (!frame.bird && !frame.pill && !frame.figure) {
    if (shown_) log_.add("follow-layer hide");
    shown_.reset();
    return Status();
  }
  if (!shown_) log_.add("follow-layer show");
  shown_ = frame;
  return Status();
}

Status FakeFollowLayer::raise() {
  std::lock_guard<std::mutex> g(m_);
  if (shown_) log_.add("follow-layer raise");
  return Status();
}

Status FakeFollowLayer::hide() {
  std::lock_guard<std::mutex> g(m_);
  // Hiding twice, or after a blank frame, succeeds without a second log entry.
  if (shown_) log_.add("follow-layer hide");
  shown_.reset();
  return Status();
}

std::optional<FollowFrame> FakeFollowLayer::shown() const {
  std::lock_guard<std::mutex> g(m_);
  return shown_;
}

std::vector<FollowFrame> FakeFollowLayer::drawn() const {
  std::lock_guard<std::mutex> g(m_);
  return drawn_;
}

Size FakeFollowLayer::strip() const {
  std::lock_guard<std::mutex> g(m_);
  return strip_;
}

}  // namespace tarvo::platform::fake
