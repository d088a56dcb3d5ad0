#pragma once
// The frozen layer on the fake: captures through a FakeScreen and records
// what would be on screen.
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fake/fake_host.h"
#include "platform/fake/fake_screen.h"
#include "platform/frozen_layer.h"

namespace tarvo::platform::fake {

class FakeFrozenLayer : public FrozenLayer {
 public:
  FakeFrozenLayer(ActionLog& log, FakeScreen& screen) : log_(log), screen_(screen) {}

  Status prepare(const Rect& likely) override;
  Status set_courier_strip(const Image& strip) override;
  Result<Image> capture_and_freeze(const Rect& r) override;
  Status stack_below(WindowId w) override;
  Status hide() override;
  bool draws_selection() override { return draws_; }
  Status select(const Rect& r, const std::optional<CourierPill>& courier) override;
  void recycle(std::vector<uint8_t> pixels) override {
    std::lock_guard<std::mutex> g(m_);
    recycled_.push_back(pixels.size());
  }
  // The sizes of the pixel buffers handed back so far.
  std::vector<size_t> recycled() const {
    std::lock_guard<std::mutex> g(m_);
    return recycled_;
  }
  void release_spares() override { spares_released_ += 1; }
  int spares_released() const { return spares_released_; }

  // The rectangle shown now, if any.
  std::optional<Rect> shown() const;
  // The selection drawn now over the shown frame, if any.
  std::optional<Rect> selection() const;
  // The courier drawn now beside the selection, if any.
  std::optional<CourierPill> courier() const;
  // The size of the flight strip it was given; 0x0 before.
  Size strip() const;
  void set_draws_selection(bool d) { draws_ = d; }

 private:
  ActionLog& log_;
  FakeScreen& screen_;
  mutable std::mutex m_;
  std::optional<Rect> shown_;
  std::optional<Rect> selection_;
  std::optional<CourierPill> courier_;
  Size strip_{};
  std::vector<size_t> recycled_;
  std::atomic<bool> draws_{true};
  std::atomic<int> spares_released_{0};
};

}  // namespace tarvo::platform::fake
