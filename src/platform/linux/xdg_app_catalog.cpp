/*
 * Matches an executable's name against the desktop's application entries, to tell whether it is a
 * terminal emulator and what name to show for it. Both lookups take the mutex and call scan(),
 * which rereads the entry folders once the last result is 30 seconds old. read_entry() turns each
 * entry into a set of lowercased program names plus a few flags; scan() keeps the list of entries
 * and the merged names of the terminals. name_for() then picks among entries that share a program.
 */
#include "platform/linux/xdg_app_catalog.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarvo::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// Programs installed while the program runs are seen after this.
constexpr auto kRescan = std::chrono::seconds(30);
// An entry larger than this is no application entry.
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 name pass through
// intact. Stored names and looked-up names both go through here, or they would not match.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The program an Exec line starts: its first word, past an "env" and the
// variables that env sets.
std::string exec_program(const std::string& line) {
  gint argc = 0;
  gchar** argv = nullptr;
  // An empty line or an unclosed quote fails here with no argv allocated, so there is nothing to
  // free.
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return "";
  std::string out;
  int i = 0;
  if (argc > 0 && base_name(argv[0]) == "env") {
    ++i;
    // "env -u LANG A=1 /opt/x/foo %U" goes from 1 to 3 past "-u LANG", to 4 past "A=1", and yields
    // "foo".
    while (i < argc && (argv[i][0] == '-' || std::string(argv[i]).find('=') != std::string::npos)) {
      // These two take the next word as their value.
      const std::string opt = argv[i];
      i += (opt == "-u" || opt == "-C") ? 2 : 1;
    }
  }
  // The step of 2 can run past the end when an option lacks its value; the result is then empty.
  if (i < argc) out = base_name(argv[i]);
  g_strfreev(argv);
  return out;
}

// Whether an Exec line passes nothing but its program and field codes.
bool exec_plain(const std::string& line) {
  // "foo %U" is plain; "foo --new %U" and "env A=1 foo" are not. A line that cannot be parsed
  // counts as plain.
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return true;
  bool plain = true;
  for (int i = 1; i < argc; ++i)
    if (!(argv[i][0] == '%' && argv[i][1] != '\0' && argv[i][2] == '\0')) plain = false;
  g_strfreev(argv);
  return plain;
}

// The folders that hold application entries, most important first.
std::vector<fs::path> entry_folders() {
  // The order matters: name_for() keeps the first of equally good entries, so the user's own
  // folder wins over the system's. Relative paths are ignored.
  std::vector<fs::path> out;
  const char* data_home = g_getenv("XDG_DATA_HOME");
  if (data_home != nullptr && *data_home == '/')
    out.push_back(fs::path(data_home) / "applications");
  else if (const char* home = g_getenv("HOME"); home != nullptr && *home == '/')
    out.push_back(fs::path(home) / ".local/share/applications");
  const char* dirs = g_getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  std::stringstream in(list);
  for (std::string d; std::getline(in, d, ':');)
    if (!d.empty() && d[0] == '/') out.push_back(fs::path(d) / "applications");
  return out;
}

}  // namespace

std::set<std::string> XdgAppCatalog::terminal_names(const std::string& entry_text,
                                                    const std::string& file_name) {
  Entry e = read_entry(entry_text, file_name);
  if (!e.terminal) return {};
  return e.programs;
}

XdgAppCatalog::Entry XdgAppCatalog::read_entry(const std::string& entry_text,
                                               const std::string& file_name) {
  std::istringstream in(entry_text);
  bool in_main = false, terminal = false, plain = true;
  std::string exec, try_exec, name, resolved;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Other groups, such as an entry's extra actions, carry their own Name and Exec, which would
      // overwrite the main ones.
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key keeps any language suffix, so "Name[de]" is not taken for "Name".
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key == "Categories") {
      std::stringstream cats(value);
      for (std::string c; std::getline(cats, c, ';');)
        if (trim(c) == "TerminalEmulator") terminal = true;
    } else if (key == "Name") {
      name = value;
    } else if (key == "Exec") {
      exec = exec_program(value);
      plain = exec_plain(value);
      if (!exec.empty() && exec.find('/') == std::string::npos) {
        // A command on the PATH may be a symlink, while the running process shows its target's
        // name; both names are kept.
        if (gchar* found = g_find_program_in_path(exec.c_str())) {
          std::error_code ec;
          fs::path real = fs::canonical(found, ec);
          if (!ec) resolved = real.filename().string();
          g_free(found);
        }
      }
    } else if (key == "TryExec") {
      try_exec = base_name(value);
    }
  }
  Entry e;
  e.terminal = terminal;
  e.plain = plain;
  e.name = name;
  if (!exec.empty()) e.programs.insert(lower(exec));
  if (!try_exec.empty()) e.programs.insert(lower(try_exec));
  if (!resolved.empty()) e.programs.insert(lower(resolved));
  std::string stem = file_name;
  if (stem.size() > 8 && stem.compare(stem.size() - 8, 8, ".desktop") == 0)
    stem.resize(stem.size() - 8);
  if (!stem.empty()) e.programs.insert(lower(stem));
  return e;
}

std::optional<std::string> XdgAppCatalog::name_for(const std::vector<Entry>& entries,
                                                   const std::string& exe_name) {
  // A suite's program is often run by a script of the same name plus ".bin".
  std::vector<std::string> keys = {lower(exe_name)};
  if (keys[0].size() > 4 && keys[0].compare(keys[0].size() - 4, 4, ".bin") == 0)
    keys.push_back(keys[0].substr(0, keys[0].size() - 4));
  // "foo.bin" is tried in full over all entries before "foo" gets its turn.
  for (const std::string& key : keys) {
    const Entry* pick = nullptr;
    for (const Entry& e : entries) {
      if (e.name.empty() || e.programs.count(key) == 0) continue;
      // A later plain entry replaces one that passes extra arguments, but never another plain one.
      if (pick == nullptr || (e.plain && !pick->plain)) pick = &e;
    }
    if (pick != nullptr) return pick->name;
  }
  return std::nullopt;
}

bool XdgAppCatalog::is_terminal_emulator(const std::string& exe_name) {
  std::lock_guard<std::mutex> g(m_);
  scan();
  // The stored names hold no folders, so the caller must pass a bare file name, not a path.
  return terminals_.count(lower(exe_name)) > 0;
}

std::optional<std::string> XdgAppCatalog::app_name(const std::string& exe_name) {
  std::lock_guard<std::mutex> g(m_);
  scan();
  return name_for(entries_, exe_name);
}

// The caller must hold m_.
void XdgAppCatalog::scan() {
  auto now = std::chrono::steady_clock::now();
  if (now >= next_scan_) {
    next_scan_ = now + kRescan;
    std::set<std::string> found;
    std::vector<Entry> entries;
    for (const fs::path& folder : entry_folders()) {
      std::error_code ec;
      // A missing or unreadable folder sets ec instead of throwing, and only that folder's walk
      // ends.
      for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
           it.increment(ec)) {
        if (it->path().extension() != ".desktop") continue;
        std::error_code size_ec;
        // When the size cannot be read, file_size() returns the largest value, so the entry is
        // skipped too.
        if (!it->is_regular_file(size_ec) || it->file_size(size_ec) > kMaxEntryBytes) continue;
        std::ifstream f(it->path(), std::ios::binary);
        std::stringstream text;
        text << f.rdbuf();
        Entry e = read_entry(text.str(), it->path().filename().string());
        // Must come before the move below, which empties e.
        if (e.terminal) found.insert(e.programs.begin(), e.programs.end());
        entries.push_back(std::move(e));
      }
    }
    terminals_ = std::move(found);
    entries_ = std::move(entries);
  }
}

}  // namespace tarvo::platform::linux_backend
