/*
 * Captures through the fake screen and tracks the rectangle shown, together with a selection and a
 * courier pill that exist only while it is shown. capture_and_freeze begins a new frame, select
 * draws over it, and hide drops all three.
 */
#include "platform/fake/fake_frozen_layer.h"

#include <fmt/format.h>

namespace tarvo::platform::fake {

Status FakeFrozenLayer::prepare(const Rect& r) {
  log_.add(fmt::format("frozen-layer prepare {}x{}", r.width, r.height));
  return Status();
}

Status FakeFrozenLayer::set_courier_strip(const Image& strip) {
  std::lock_guard<std::mutex> g(m_);
  strip_ = {strip.width, strip.height};
  return Status();
}

Result<Image> FakeFrozenLayer::capture_and_freeze(const Rect& r) {
  auto img = screen_.capture(r);
  // A failed capture returns before any state changes, so a frame already shown keeps its
  // selection and pill.
  if (!img) return img;
  std::lock_guard<std::mutex> g(m_);
  shown_ = r;
  selection_.reset();
  // With the old pill gone, the next select that brings one logs its text even if it is the same
  // as before.
  courier_.reset();
  log_.add(fmt::format("frozen-layer show {}x{}@({},{})", r.width, r.height, r.x, r.y));
  return img;
}

Status FakeFrozenLayer::stack_below(WindowId w) {
  std::lock_guard<std::mutex> g(m_);
  if (shown_) log_.add(fmt::format("frozen-layer below {}", w));
  return Status();
}

Status FakeFrozenLayer::hide() {
  std::lock_guard<std::mutex> g(m_);
  if (shown_) log_.add("frozen-layer hide");
  shown_.reset();
  selection_.reset();
  courier_.reset();
  return Status();
}

Status FakeFrozenLayer::select(const Rect& r, const std::optional<CourierPill>& courier) {
  std::lock_guard<std::mutex> g(m_);
  // Succeeds without effect when nothing is shown or drawing is off, which keeps a selection from
  // existing without a frame.
  if (!shown_ || !draws_) return Status();
  selection_ = r;
  // Each new text the pill reads, not each move.
  std::optional<std::string> text;
  if (courier) text = courier->text;
  // Compared as optionals, so gaining or losing the pill counts as a change: "5", "5", then no
  // pill logs "5" once and "none" once.
  if (text != (courier_ ? std::optional<std::string>(courier_->text) : std::nullopt))
    log_.add(fmt::format("frozen-layer pill {}", text.value_or("none")));
  courier_ = courier;
  return Status();
}

std::optional<CourierPill> FakeFrozenLayer::courier() const {
  std::lock_guard<std::mutex> g(m_);
  return courier_;
}

Size FakeFrozenLayer::strip() const {
  std::lock_guard<std::mutex> g(m_);
  return strip_;
}

std::optional<Rect> FakeFrozenLayer::selection() const {
  std::lock_guard<std::mutex> g(m_);
  return selection_;
}

std::optional<Rect> FakeFrozenLayer::shown() const {
  std::lock_guard<std::mutex> g(m_);
  return shown_;
}

}  // namespace tarvo::platform::fake
