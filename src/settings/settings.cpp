#include "settings/settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/context.h"
#include "perch/save_failures.h"
#include "perch/notes.h"
#include "util/atomic_file.h"
#include "util/html_escape.h"
#include "util/log.h"
#include "util/private_dir.h"
#include "util/strict_json.h"
#include "util/utf8.h"

namespace tarvo::settings {
namespace {

constexpr std::array<const char*, kSettingsFieldCount> kKeys = {
    "hotkey",       "fullscreen_hotkey",   "window_hotkey",
    "grab_hotkey",  "deliver_next_hotkey", "mb4_enabled",
    "mouse_button", "fast_modifier",       "fast_modifier_enabled",
    "seen_welcome", "smart_clear",         "smart_clear_minutes",
    "destinations", "pin_on_top",          "retention_days",
    "perch_side",   "perch_vertical",      "session_pointer",
    "tip_level",    "context_stamp",       "coach_clean_deliveries",
    "coach_asked",  "tray_icon",           "fullscreen_all_monitors",
};

// The file's bytes, or nothing when it cannot be opened or read. Anything
// but a regular file is refused before a read can block on it (a FIFO) and
// is left as it is; not_regular says so.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, bool* not_regular) {
  *not_regular = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *not_regular = true;
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

// The file's own error texts, line and column counted in characters.
constexpr json::Dialect kDialect{
    .columns_count_characters = true,
    .leading_zero_is_error = true,
    .type_errors_quote_value = true,
    .out_of_range_is_invalid_value = true,
    .trailing_comma_error = true,
    .eof_before_colon = true,
    .escape_errors_at_backslash = true,
    .skip_depth_limit = 0,
    .nul_reads_as_end = false,
};

// The shared strict reader rather than nlohmann's: the file's rules need a
// duplicate top-level key and a value of the wrong type reported with line and
// column, the record given as an array, a byte-order mark refused (nlohmann
// skips it), and values of unknown keys skipped at any depth.
class SettingsReader {
 public:
  explicit SettingsReader(json::Reader& r) : r_(r) {}

  Settings read() {
    Settings s = default_settings();
    if (r_.peek() == '[')
      read_array(s);
    else
      read_object(s);
    r_.end();
    return s;
  }

  // A damaged file still holds the user's choices up to the damage (a Never
  // rule among them): every field read whole before the first fault is kept,
  // a field given twice keeps its first value, the rest take their defaults.
  Settings salvage() {
    Settings s = default_settings();
    salvaging_ = true;
    try {
      if (r_.peek() == '[')
        read_array(s);
      else
        read_object(s);
    } catch (const json::ReadError&) {
    }
    return s;
  }

 private:
  void read_text(std::string& out) { r_.string_into(out); }
  void read_bool(bool& out) { out = r_.boolean(); }

  void read_destinations(std::map<std::string, std::string>& out) {
    r_.begin_object("a map");
    out.clear();
    std::string key;
    size_t key_at;
    while (r_.next_key(key, key_at, "EOF while parsing a map")) {
      std::string value;
      read_text(value);
      out[key] = std::move(value);  // a repeated key keeps its last value
    }
  }

  void read_field(size_t index, Settings& s) {
    switch (index) {
      case 0:
        return read_text(s.hotkey);
      case 1:
        return read_text(s.fullscreen_hotkey);
      case 2:
        return read_text(s.window_hotkey);
      case 3:
        return read_text(s.grab_hotkey);
      case 4:
        return read_text(s.deliver_next_hotkey);
      case 5:
        return read_bool(s.mb4_enabled);
      case 6:
        return read_text(s.mouse_button);
      case 7:
        return read_text(s.fast_modifier);
      case 8:
        return read_bool(s.fast_modifier_enabled);
      case 9:
        return read_bool(s.seen_welcome);
      case 10:
        return read_bool(s.smart_clear);
      case 11:
        s.smart_clear_minutes = uint64_t(r_.unsigned_int(UINT64_MAX, "u64"));
        return;
      case 12:
        return read_destinations(s.destinations);
      case 13:
        return read_bool(s.pin_on_top);
      case 14:
        s.retention_days = uint64_t(r_.unsigned_int(UINT64_MAX, "u64"));
        return;
      case 15:
        return read_text(s.perch_side);
      case 16:
        return read_text(s.perch_vertical);
      case 17:
        return read_bool(s.session_pointer);
      case 18:
        return read_text(s.tip_level);
      case 19:
        return read_bool(s.context_stamp);
      case 20:
        s.coach_clean_deliveries = uint32_t(r_.unsigned_int(UINT32_MAX, "u32"));
        return;
      case 21:
        return read_bool(s.coach_asked);
      case 22:
        return read_bool(s.tray_icon);
      case 23:
        return read_bool(s.fullscreen_all_monitors);
    }
  }

  // While salvaging, a field takes its value only once it was read whole;
  // whole entries of a map cut short are kept.
  void take_field(size_t index, Settings& s) {
    if (!salvaging_) return read_field(index, s);
    Settings trial = s;
    try {
      read_field(index, trial);
    } catch (const json::ReadError&) {
      if (index == 12) s.destinations = std::move(trial.destinations);
      throw;
    }
    s = std::move(trial);
  }

  void read_object(Settings& s) {
    r_.begin_object("struct Settings");
    std::array<bool, kSettingsFieldCount> seen{};
    std::string key;
    size_t key_at;
    while (r_.next_key(key, key_at)) {
      size_t index = 0;
      while (index < kKeys.size() && key != kKeys[index]) ++index;
      if (index < kKeys.size() && seen[index] && salvaging_) {
        r_.skip_value();
      } else if (index < kKeys.size()) {
        if (seen[index]) r_.fail_at(key_at, fmt::format("duplicate field `{}`", key));
        seen[index] = true;
        take_field(index, s);
      } else {
        r_.skip_value();
      }
    }
  }

  void read_array(Settings& s) {
    r_.begin_array("struct Settings");
    size_t index = 0;
    while (r_.next_element()) {
      if (index == kSettingsFieldCount) {
        r_.peek();  // the error points at the extra element
        r_.fail(fmt::format("invalid length {}, expected at most {} elements for struct Settings",
                            index + 1, kSettingsFieldCount));
      }
      take_field(index++, s);
    }
  }

  json::Reader& r_;
  bool salvaging_ = false;
};

}  // namespace

Settings default_settings() {
  return Settings{};
}

std::optional<std::filesystem::path> settings_path(app::App& app) {
  std::string local = app.host().local_data_dir();
  if (local.empty()) return std::nullopt;
  std::filesystem::path dir = std::filesystem::path(local) / app::kIdentifier;
  (void)make_private_dirs(dir);  // a failure shows at the write
  return dir / "settings.json";
}

Result<Settings> parse_settings(std::string_view text) {
  try {
    json::Reader r(text, kDialect);
    // load_settings turns a file that is not UTF-8 into the defaults before
    // parsing; this guards other callers.
    size_t bad = utf8::first_invalid(text);
    if (bad != std::string_view::npos) r.fail_at(bad, "invalid UTF-8");
    return SettingsReader(r).read();
  } catch (const json::ReadError& e) {
    return err(e.what());
  }
}

Result<std::string> serialize_settings(const Settings& s) {
  nlohmann::ordered_json j;
  nlohmann::ordered_json destinations = nlohmann::ordered_json::object();
  for (const auto& [exe, tier] : s.destinations) destinations[exe] = tier;
  j["hotkey"] = s.hotkey;
  j["fullscreen_hotkey"] = s.fullscreen_hotkey;
  j["window_hotkey"] = s.window_hotkey;
  j["grab_hotkey"] = s.grab_hotkey;
  j["deliver_next_hotkey"] = s.deliver_next_hotkey;
  j["mb4_enabled"] = s.mb4_enabled;
  j["mouse_button"] = s.mouse_button;
  j["fast_modifier"] = s.fast_modifier;
  j["fast_modifier_enabled"] = s.fast_modifier_enabled;
  j["seen_welcome"] = s.seen_welcome;
  j["smart_clear"] = s.smart_clear;
  j["smart_clear_minutes"] = s.smart_clear_minutes;
  j["destinations"] = std::move(destinations);
  j["pin_on_top"] = s.pin_on_top;
  j["retention_days"] = s.retention_days;
  j["perch_side"] = s.perch_side;
  j["perch_vertical"] = s.perch_vertical;
  j["session_pointer"] = s.session_pointer;
  j["tip_level"] = s.tip_level;
  j["context_stamp"] = s.context_stamp;
  j["coach_clean_deliveries"] = s.coach_clean_deliveries;
  j["coach_asked"] = s.coach_asked;
  j["tray_icon"] = s.tray_icon;
  j["fullscreen_all_monitors"] = s.fullscreen_all_monitors;
  try {
    return j.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

Settings salvage_settings(std::string_view text) {
  // What follows the first byte that is not UTF-8 is not read.
  text = text.substr(0, std::min(text.size(), utf8::first_invalid(text)));
  json::Reader r(text, kDialect);
  return SettingsReader(r).salvage();
}

namespace {

void tell_at_start(app::App& app, const std::string& plain) {
  perch::startup_notice_timer(app, "<span class=\"bad\">" + html_escape(plain) + "</span>");
}

// The damaged file goes aside at once and what was kept of it is written in
// its place, so this start and the next read the same settings; the user is
// told which file it was and where the old one is.
void keep_unreadable_aside(app::App& app, const std::filesystem::path& path, const Settings& kept,
                           const std::string& why) {
  std::string what = kept == default_settings()
                         ? "so Tarvo starts with its default settings"
                         : "so the settings it couldn\u2019t read are back to their defaults";
  mark_unreadable(path);
  Result<std::optional<std::filesystem::path>> aside = move_unreadable_aside(path);
  if (!aside || !*aside) {
    std::string e = aside ? "it is gone" : aside.error();
    err_line("Tarvo: failed to move the unreadable settings.json aside, not saving over it: {}", e);
    tell_at_start(app, fmt::format("Tarvo couldn\u2019t read {} ({}), {}. It couldn\u2019t keep "
                                   "the old file aside either ({}), so changes last until Tarvo quits",
                                   path.string(), why, what, e));
    return;
  }
  err_line("Tarvo: the unreadable settings.json was kept as {}", (*aside)->string());
  if (Result<std::string> text = serialize_settings(kept); text) {
    if (Status written = write_file_atomically(path, *text); !written)
      err_line("Tarvo: failed to save settings.json: {}", written.error());
  }
  // The file's name: it sits beside settings.json, and a whole path does not
  // fit beside the bird.
  tell_at_start(app, fmt::format("Tarvo couldn\u2019t read its settings file ({}), {}. The old "
                                 "file is kept as {} in Tarvo\u2019s data folder",
                                 why, what, (*aside)->filename().string()));
}

}  // namespace

Settings load_settings(app::App& app) {
  auto path = settings_path(app);
  if (!path) return default_settings();
  remove_stale_temporaries(*path);
  bool not_regular = false;
  std::optional<std::string> read = read_whole_file(*path, &not_regular);
  if (not_regular) {
    err_line("Tarvo: {} is not a regular file; using defaults and leaving it as it is",
             path->string());
    tell_at_start(app, fmt::format("{} isn\u2019t a file Tarvo can read, so Tarvo starts with its "
                                   "default settings and can\u2019t save changes",
                                   path->string()));
  }
  if (!read) return default_settings();
  Result<Settings> parsed = parse_settings(*read);
  if (parsed) return std::move(*parsed);
  err_line("Tarvo: settings.json unreadable ({}); using defaults for what could not be read",
           parsed.error());
  Settings kept = salvage_settings(*read);
  keep_unreadable_aside(app, *path, kept, parsed.error());
  return kept;
}

void save_settings(app::App& app, const Settings& s) {
  auto path = settings_path(app);
  if (!path) return;
  Result<std::string> text = serialize_settings(s);
  if (!text) {
    err_line("Tarvo: failed to serialize settings: {}", text.error());
    return;
  }
  Result<std::optional<std::filesystem::path>> aside = move_unreadable_aside(*path);
  Status written = aside ? write_file_atomically(*path, *text) : Status(err(aside.error()));
  if (aside && *aside)
    err_line("Tarvo: the unreadable settings.json was kept as {}", (*aside)->string());
  if (!written) {
    err_line("Tarvo: failed to save settings.json: {}", written.error());
    perch::note_save_failed(app, perch::SaveKind::Settings);
    return;
  }
  perch::note_save_succeeded(perch::SaveKind::Settings);
}

void register_settings_state(app::App& app, Settings loaded) {
  if (!app.manage<SettingsState>(SettingsState{std::move(loaded)}))
    fatal("Tarvo: SettingsState registered twice");
}

void change_settings(app::App& app, const std::function<void(Settings&)>& change) {
  auto g = app.state<SettingsState>().lock();
  change(g->settings);
  save_settings(app, g->settings);
}

Settings current_settings(app::App& app) {
  return app.state<SettingsState>().lock()->settings;
}

}  // namespace tarvo::settings
