#pragma once
// The XDG application entries (the "applications" folders under the data
// home and the data folders): which installed programs are terminals.
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class XdgAppCatalog : public AppCatalog {
 public:
  XdgAppCatalog() = default;
  bool is_terminal_emulator(const std::string& exe_name) override;

  // The executable names one entry's text declares a terminal: its Exec
  // and TryExec programs and its file name's stem, lowered; none unless its
  // Categories hold TerminalEmulator.
  static std::set<std::string> terminal_names(const std::string& entry_text,
                                              const std::string& file_name);

 private:
  std::mutex m_;
  std::set<std::string> terminals_;
  std::chrono::steady_clock::time_point next_scan_{};
};

}  // namespace tarvo::platform::linux_backend
