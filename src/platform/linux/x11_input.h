#pragma once
// Key synthesis through XTest, with the keycodes of the physical keys. Text is
// typed key by key; a character the keyboard layout lacks is bound to a spare
// keycode first.
#include <memory>
#include <mutex>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class X11Input : public Input {
 public:
  X11Input();
  ~X11Input() override;
  Status key(Key k, bool down) override;
  Status type_text(const std::string& utf8) override;
  // Windows needs a harmless key press after an Alt or Super trigger; X11 does not.
  void dummy_key() override {}

  struct Impl;

 private:
  std::mutex m_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::platform::linux_backend
