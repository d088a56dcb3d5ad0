/*
 * Decides how a delivery may treat an application, judged by the executable that owns its window,
 * and finds the name to show for it. A window leads through its process id and executable path to
 * a bare file name, which destination_tier looks up in the user's settings, then in the built-in
 * tables, then in the terminal check. The functions without an App parameter work on their
 * arguments alone; those with one fetch the suffix, the settings or the application catalog and
 * pass them on. Names are compared without regard to ASCII case.
 */
#include "delivery/tiers.h"

#include <glib.h>

#include <array>
#include <utility>
#include <vector>

#include "app/context.h"
#include "settings/settings.h"

namespace tarvo::delivery {
namespace {

using platform::WindowId;

struct BuiltIn {
  const char* stem;
  DestinationTier tier;
  // Programs that exist only where executables carry a suffix: on a system
  // without one no window can match them, so they are neither listed nor kept.
  bool suffixed_only = false;
};

// Stems must be lower case and without a suffix: built_in_tiers adds the suffix, and tier_for
// compares the result exactly with a lowered name.
constexpr std::array<BuiltIn, 16> kBuiltInTiers{{
    {"slack", DestinationTier::Always},
    {"claude", DestinationTier::Always},
    {"discord", DestinationTier::Always},
    {"winword", DestinationTier::Always, true},
    {"outlook", DestinationTier::Always, true},
    {"cursor", DestinationTier::Smart},
    {"code", DestinationTier::Smart},
    {"devenv", DestinationTier::Smart, true},
    {"explorer", DestinationTier::Never, true},
    // The Linux file managers: a paste there makes a file, or nothing.
    {"nautilus", DestinationTier::Never},
    {"thunar", DestinationTier::Never},
    {"dolphin", DestinationTier::Never},
    {"pcmanfm", DestinationTier::Never},
    {"pcmanfm-qt", DestinationTier::Never},
    {"nemo", DestinationTier::Never},
    {"caja", DestinationTier::Never},
}};

// The Linux terminals by the executable that owns their windows, for systems
// without application entries. They start at smart: there Ctrl+V types a
// literal ^V into the shell, and the smart road refuses a terminal before any
// key is sent.
// clang-format off
constexpr std::array<const char*, 21> kLinuxTerminals{
    "gnome-terminal-server", "konsole",   "xterm",       "alacritty", "kitty",
    "xfce4-terminal",        "tilix",     "wezterm-gui", "lxterminal", "mate-terminal",
    "qterminal",             "terminator", "urxvt",      "urxvtd",    "st",
    "foot",                  "sakura",    "terminology", "guake",     "tilda",
    "rxvt"};
// clang-format on

// Terminal-like applications of other systems, by stem.
constexpr std::array<const char*, 10> kConsoleStems{
    "pwsh", "wt", "cmd", "hyper", "mintty", "conhost", "alacritty", "wezterm-gui", "powershell",
    "windowsterminal"};

constexpr std::array<const char*, 9> kBrowsers{
    "chrome", "msedge", "firefox", "vivaldi", "opera_gx", "chromium", "brave", "opera", "arc"};

// An empty suffix never matches, so callers can cut the suffix off without testing for a system
// that has none.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return !suffix.empty() && s.size() >= suffix.size() &&
         ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

platform::WindowQueries& windows(app::App& app) {
  return platform::need(app.platform().windows, "window queries");
}

std::string valid_utf8(std::string_view s) {
  gchar* v = g_utf8_make_valid(s.data(), gssize(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

// Accepts both kinds of separator. A path that ends in one gives an empty name, which
// window_exe_name turns into none.
std::string base_name(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

const char* tier_word(DestinationTier t) {
  switch (t) {
    case DestinationTier::Always:
      return "always";
    case DestinationTier::Ask:
      return "ask";
    case DestinationTier::Never:
      return "never";
    case DestinationTier::Smart:
      return "smart";
  }
  return "ask";
}

// Compares with tier_word's own output, so reading and writing share one spelling. The match is
// exact: "Always" gives none, and tier_for then goes on as if nothing were configured.
std::optional<DestinationTier> parse_tier(std::string_view word) {
  for (auto t : {DestinationTier::Always, DestinationTier::Ask, DestinationTier::Never,
                 DestinationTier::Smart})
    if (word == tier_word(t)) return t;
  return std::nullopt;
}

// Bytes outside A to Z stay as they are, so UTF-8 text keeps its length and validity and the
// locale has no say.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The first answer wins: a readable setting, then the tables, then the terminal flag. lowered_name
// must be lower case and keep its suffix: with ".exe", "slack.exe" is always, while a bare "slack"
// falls through to ask.
DestinationTier tier_for(std::optional<std::string_view> configured, std::string_view lowered_name,
                         std::string_view exe_suffix, bool terminal) {
  if (configured)
    if (auto t = parse_tier(*configured)) return *t;
  for (const auto& [name, tier] : built_in_tiers(exe_suffix))
    if (lowered_name == name) return tier;
  return terminal ? DestinationTier::Smart : DestinationTier::Ask;
}

// With an empty suffix the four suffixed-only programs drop out, leaving 12 + 21 = 33 entries;
// with a suffix there are 37.
std::vector<std::pair<std::string, DestinationTier>> built_in_tiers(std::string_view exe_suffix) {
  std::vector<std::pair<std::string, DestinationTier>> out;
  std::string suffix = ascii_lower(exe_suffix);
  for (const BuiltIn& b : kBuiltInTiers)
    if (!b.suffixed_only || !suffix.empty()) out.emplace_back(std::string(b.stem) + suffix, b.tier);
  for (const char* t : kLinuxTerminals) out.emplace_back(std::string(t) + suffix, DestinationTier::Smart);
  return out;
}

bool terminal_name(std::string_view name, std::string_view exe_suffix) {
  std::string n = ascii_lower(name);
  if (n.empty()) return false;
  // The tables hold bare stems, so "Konsole.EXE" with the suffix ".exe" is compared as "konsole".
  if (ends_with_ci(n, exe_suffix)) n.resize(n.size() - exe_suffix.size());
  for (const char* t : kConsoleStems)
    if (n == t) return true;
  for (const char* t : kLinuxTerminals)
    if (n == t) return true;
  return false;
}

bool browser_name(std::string_view name, std::string_view exe_suffix) {
  if (name.empty()) return false;
  std::string n = ascii_lower(name);
  if (ends_with_ci(n, exe_suffix)) n.resize(n.size() - exe_suffix.size());
  // Extended-support builds (firefox-esr) are the same browser.
  constexpr std::string_view kEsr = "-esr";
  // The suffix has to go first: "firefox-esr.exe" becomes "firefox-esr", then "firefox". A name
  // that is only "-esr" stays whole.
  if (n.size() > kEsr.size() && n.compare(n.size() - kEsr.size(), kEsr.size(), kEsr) == 0)
    n.resize(n.size() - kEsr.size());
  for (const char* b : kBrowsers)
    if (n == b) return true;
  return false;
}

std::string display_name(std::string_view name, std::string_view own_exe,
                         std::string_view exe_suffix) {
  if (!own_exe.empty() && ascii_iequals(name, own_exe)) return app::kProductName;
  if (name.empty()) return "";
  // Cutting here would leave nothing to show. Past this line the stem has at least one byte, which
  // the reading of its first character relies on.
  if (!exe_suffix.empty() && ascii_iequals(name, exe_suffix)) return std::string(name);
  std::string_view stem = name;
  if (ends_with_ci(stem, exe_suffix)) stem.remove_suffix(exe_suffix.size());
  // Full Unicode upper-casing of the first character (it may become several).
  const gchar* start = stem.data();
  const gchar* end = stem.data() + stem.size();
  // GLib reports malformed or incomplete UTF-8 as the two highest gunichar values. Such a stem is
  // returned unchanged, since g_utf8_strup needs valid input.
  if (g_utf8_get_char_validated(start, end - start) >= gunichar(0xFFFFFFFE))
    return std::string(stem);
  const gchar* next = g_utf8_find_next_char(start, end);
  if (next == nullptr) next = end;
  // Only the first character is passed on, and the rest is appended untouched: "notepad.exe" gives
  // "Notepad".
  gchar* upper = g_utf8_strup(start, next - start);
  std::string out = std::string(upper) + std::string(next, end);
  g_free(upper);
  return out;
}

std::optional<std::string> clean_title(std::string_view raw) {
  std::string s = valid_utf8(raw);
  // The title is read into a buffer of 512 UTF-16 units, so at most 511 count.
  size_t units = 0, cut = s.size();
  for (const gchar* p = s.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    size_t need = g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    // Cuts between characters, never inside a surrogate pair: after 510 units a character that
    // needs two would make 512, so the title ends before it.
    if (units + need > 511) {
      cut = size_t(p - s.c_str());
      break;
    }
    units += need;
  }
  s.resize(cut);
  // Trimming follows the cut, so a space left at the end by the cut goes too.
  const gchar* b = s.c_str();
  const gchar* e = b + s.size();
  while (b < e && g_unichar_isspace(g_utf8_get_char(b))) b = g_utf8_next_char(b);
  while (e > b) {
    const gchar* prev = g_utf8_prev_char(e);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    e = prev;
  }
  if (b == e) return std::nullopt;
  return std::string(b, e);
}

DestinationTier destination_tier(app::App& app, std::string_view exe_name) {
  std::string lowered = ascii_lower(exe_name);
  std::string suffix = windows(app).executable_suffix();
  std::optional<std::string> configured;
  {
    // The guard ends with this block, so the settings are not locked during the terminal look-up
    // below. Only lower-case keys can match.
    auto g = app.state<settings::SettingsState>().lock();
    auto it = g->settings.destinations.find(lowered);
    if (it != g->settings.destinations.end()) configured = it->second;
  }
  // This pass leaves out the terminal question, which may need the catalog. An ask the user chose
  // is final; with no setting, or an unreadable one, a terminal can still turn ask into smart.
  DestinationTier t = tier_for(configured, lowered, suffix);
  // Only a name that the settings and the table leave at ask is looked up.
  if (t == DestinationTier::Ask && !(configured && parse_tier(*configured)))
    return tier_for(std::nullopt, lowered, suffix, is_terminal_app(app, exe_name));
  return t;
}

bool is_terminal_app(app::App& app, std::string_view exe_name) {
  if (exe_name.empty()) return false;
  if (terminal_name(exe_name, windows(app).executable_suffix())) return true;
  // The catalog is optional: without one, only the name tables can make an application a terminal.
  platform::AppCatalog* apps = app.platform().apps;
  return apps != nullptr && apps->is_terminal_emulator(std::string(exe_name));
}

bool is_browser(app::App& app, std::string_view exe_name) {
  return browser_name(exe_name, windows(app).executable_suffix());
}

std::optional<std::string> window_exe_name(app::App& app, WindowId w) {
  if (w == 0) return std::nullopt;
  auto& q = windows(app);
  auto pid = q.window_pid(w);
  if (!pid || *pid == 0) return std::nullopt;
  auto path = q.process_exe_path(*pid);
  if (!path) return std::nullopt;
  // Made valid before the split, because the name goes on to code that reads it as UTF-8.
  std::string name = base_name(valid_utf8(*path));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> window_title(app::App& app, WindowId w) {
  if (w == 0) return std::nullopt;
  auto t = windows(app).window_title(w);
  if (!t) return std::nullopt;
  return clean_title(*t);
}

std::string app_display_name(app::App& app, std::string_view exe_name) {
  auto& q = windows(app);
  std::string own;
  // Stays empty when the program's own path is unreadable; no name is then taken for its own.
  if (auto path = q.process_exe_path(q.own_pid())) own = base_name(*path);
  // The desktop's own name for the application, where an entry gives one.
  platform::AppCatalog* apps = app.platform().apps;
  // This program skips the catalog, so display_name can answer with the product name.
  if (apps != nullptr && !exe_name.empty() && !(!own.empty() && ascii_iequals(exe_name, own)))
    if (std::optional<std::string> named = apps->app_name(std::string(exe_name)))
      return *named;
  return display_name(exe_name, own, q.executable_suffix());
}

// Returns false only for a match, whose handle goes into search.found. A hidden or untitled
// window, or one whose executable is unreadable, gives true and leaves search unchanged.
// search.wanted must be a bare file name with its suffix, as window_exe_name returns it.
bool match_app_window(app::App& app, WindowId w, AppWindowSearch& search) {
  auto& q = windows(app);
  if (!q.window_visible(w)) return true;
  auto title = q.window_title(w);
  if (!title || title->empty()) return true;
  auto name = window_exe_name(app, w);
  if (!name || !ascii_iequals(*name, search.wanted)) return true;
  search.found = w;
  return false;
}

}  // namespace tarvo::delivery
