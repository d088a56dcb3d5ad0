/*
 * Answers whether a program is a terminal and what it is called from two tables that tests fill,
 * both keyed by the lower-cased executable name.
 */
#include "platform/fake/fake_app_catalog.h"

namespace tarvo::platform::fake {
namespace {

// Folds only A to Z, byte by byte, so "Cmd.EXE" becomes "cmd.exe" while non-ASCII bytes pass
// unchanged whatever the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

bool FakeAppCatalog::is_terminal_emulator(const std::string& exe_name) {
  std::lock_guard<std::mutex> g(m_);
  // Counted whether or not the name matches; app_name leaves this count alone.
  ++lookups_;
  return terminals_.count(lower(exe_name)) > 0;
}

void FakeAppCatalog::add_terminal(const std::string& exe_name) {
  std::lock_guard<std::mutex> g(m_);
  terminals_.insert(lower(exe_name));
}

std::optional<std::string> FakeAppCatalog::app_name(const std::string& exe_name) {
  std::lock_guard<std::mutex> g(m_);
  auto it = names_.find(lower(exe_name));
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

void FakeAppCatalog::add_name(const std::string& exe_name, const std::string& name) {
  std::lock_guard<std::mutex> g(m_);
  names_[lower(exe_name)] = name;
}

int FakeAppCatalog::lookups() const {
  std::lock_guard<std::mutex> g(m_);
  return lookups_;
}

}  // namespace tarvo::platform::fake
