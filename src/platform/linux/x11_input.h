#pragma once
// Key synthesis through XTest, with the keycodes of the physical keys. Text is
// typed key by key; a character the keyboard layout lacks is bound to a spare
// keycode first, and given its own symbols back shortly after the run.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class X11Input : public Input {
 public:
  X11Input();
  ~X11Input() override;
  Status key(Key k, bool down) override;
  Status let_go(Key k) override;
  Status take_up_again(Key k) override;
  Status type_text(const std::string& utf8) override;
  // Windows needs a harmless key press after an Alt or Super trigger; X11 does not.
  void dummy_key() override {}

  struct Impl;

 private:
  void restore_when_due();

  std::mutex m_;
  std::unique_ptr<Impl> impl_;
  // Puts the spare keycodes back a little after each typing run.
  std::condition_variable restore_cv_;
  std::thread restorer_;
  bool stopping_ = false;
};

}  // namespace tarvo::platform::linux_backend
