#pragma once
// Application entries with scripted terminals.
#include <mutex>
#include <set>
#include <string>

#include "platform/desktop.h"

namespace tarvo::platform::fake {

class FakeAppCatalog : public AppCatalog {
 public:
  // Compared ignoring ASCII case, as the real entries are.
  bool is_terminal_emulator(const std::string& exe_name) override;
  void add_terminal(const std::string& exe_name);
  int lookups() const;

 private:
  mutable std::mutex m_;
  std::set<std::string> terminals_;
  int lookups_ = 0;
};

}  // namespace tarvo::platform::fake
