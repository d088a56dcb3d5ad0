#pragma once
// The frozen layer on the fake: captures through a FakeScreen and records
// what would be on screen.
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/fake/fake_host.h"
#include "platform/fake/fake_screen.h"
#include "platform/frozen_layer.h"

namespace tarvo::platform::fake {

class FakeFrozenLayer : public FrozenLayer {
 public:
  FakeFrozenLayer(ActionLog& log, FakeScreen& screen) : log_(log), screen_(screen) {}

  Status prepare(const Rect& likely) override;
  Result<Image> capture_and_freeze(const Rect& r) override;
  Status stack_below(WindowId w) override;
  Status hide() override;
  bool draws_selection() override { return draws_; }
  Status select(const Rect& r) override;

  // The rectangle shown now, if any.
  std::optional<Rect> shown() const;
  // The selection drawn now over the shown frame, if any.
  std::optional<Rect> selection() const;
  void set_draws_selection(bool d) { draws_ = d; }

 private:
  ActionLog& log_;
  FakeScreen& screen_;
  mutable std::mutex m_;
  std::optional<Rect> shown_;
  std::optional<Rect> selection_;
  std::atomic<bool> draws_{true};
};

}  // namespace tarvo::platform::fake
