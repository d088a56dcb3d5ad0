#pragma once
// Application entries with scripted terminals.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/desktop.h"

namespace tarvo::platform::fake {

class FakeAppCatalog : public AppCatalog {
 public:
  // Compared ignoring ASCII case, as the real entries are.
  bool is_terminal_emulator(const std::string& exe_name) override;
  void add_terminal(const std::string& exe_name);
  std::optional<std::string> app_name(const std::string& exe_name) override;
  void add_name(const std::string& exe_name, const std::string& name);
  int lookups() const;

 private:
  mutable std::mutex m_;
  std::set<std::string> terminals_;
  std::map<std::string, std::string> names_;
  int lookups_ = 0;
};

}  // namespace tarvo::platform::fake
