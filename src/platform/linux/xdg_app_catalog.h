#pragma once
// The XDG application entries (the "applications" folders under the data
// home and the data folders): which installed programs are terminals.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class XdgAppCatalog : public AppCatalog {
 public:
  XdgAppCatalog() = default;
  bool is_terminal_emulator(const std::string& exe_name) override;
  std::optional<std::string> app_name(const std::string& exe_name) override;

  // One entry's text: the executable names it stands for (its Exec and
  // TryExec programs, the file an Exec program found on the PATH resolves
  // to, and its file name's stem, lowered), its Name, whether it is a
  // terminal emulator, and whether its Exec passes no options of its own
  // (the main entry of a suite whose entries share one program).
  struct Entry {
    std::set<std::string> programs;
    std::string name;
    bool terminal = false;
    bool plain = true;
  };
  static Entry read_entry(const std::string& entry_text, const std::string& file_name);
  // The name for an executable among entries in their folders' order.
  static std::optional<std::string> name_for(const std::vector<Entry>& entries,
                                             const std::string& exe_name);

  // The executable names one entry's text declares a terminal: its Exec
  // and TryExec programs and its file name's stem, lowered; none unless its
  // Categories hold TerminalEmulator.
  static std::set<std::string> terminal_names(const std::string& entry_text,
                                              const std::string& file_name);

 private:
  std::mutex m_;
  void scan();
  std::set<std::string> terminals_;
  std::vector<Entry> entries_;
  std::chrono::steady_clock::time_point next_scan_{};
};

}  // namespace tarvo::platform::linux_backend
