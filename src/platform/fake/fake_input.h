#pragma once
// Key synthesis that records every key and typed text in the action log, keeps
// track of the keys it holds down, and can be told to refuse some of them.
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_pointer.h"

namespace tarvo::platform::fake {

std::string key_name(Key k);

class FakeInput : public Input {
 public:
  explicit FakeInput(ActionLog& log) : log_(log) {}

  // Logged as "input: Control down" / "input: V up".
  Status key(Key k, bool down) override;
  // Logged as "input: Alt let go" / "input: Alt taken up again"; they reach
  // the user's hold of the key, not the program's own.
  Status let_go(Key k) override;
  Status take_up_again(Key k) override;
  // Logged as "input: type <text>".
  Status type_text(const std::string& utf8) override;
  // Logged as "input: dummy_key".
  void dummy_key() override;

  // Scripted refusals: a key and direction, or every typing.
  std::set<std::pair<Key, bool>> failing;
  std::string key_error = "the key event was refused";
  std::optional<std::string> type_error;
  // Called inside type_text before it records, so a test can interleave.
  std::function<void(const std::string&)> on_type;
  // Called after each key event that went through, e.g. to play a program
  // that answers Ctrl+C by copying.
  std::function<void(Key, bool)> on_key;
  // The key state the synthetic keys reach, as XTest's reach the server's;
  // none: they reach nothing (a key the user holds stays held).
  FakePointer* keyboard = nullptr;

  std::set<Key> held() const;
  std::vector<std::string> typed() const;

 private:
  ActionLog& log_;
  mutable std::mutex m_;
  std::set<Key> held_;
  std::vector<std::string> typed_;
};

}  // namespace tarvo::platform::fake
