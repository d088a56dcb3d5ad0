#include "settings/settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/context.h"
#include "util/atomic_file.h"
#include "util/log.h"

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

// Where the first byte that is not well-formed UTF-8 starts, or npos.
size_t invalid_utf8_at(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return i;
    for (size_t k = 2; k < len; ++k) {
      unsigned char ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// "line L column C" of a byte offset; columns count characters, from 1.
std::string position(std::string_view t, size_t at) {
  size_t line = 1, column = 1;
  for (size_t k = 0; k < at && k < t.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(t[k]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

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

struct Fault {
  std::string text;
};

// A strict reader of our own rather than nlohmann's: the file's rules need a
// duplicate top-level key and a value of the wrong type reported with line and
// column, the record given as an array, a byte-order mark refused (nlohmann
// skips it), and values of unknown keys skipped at any depth. The skipping
// keeps its own stack of open containers instead of recursing, so no nesting
// can exhaust the call stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  Settings read() {
    Settings s = default_settings();
    skip_ws();
    if (at_end()) fail("EOF while parsing a value");
    if (peek() == '{') {
      read_object(s);
    } else if (peek() == '[') {
      read_array(s);
    } else {
      type_fault("struct Settings");
    }
    skip_ws();
    if (!at_end()) fail("trailing characters");
    return s;
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  [[noreturn]] void fail(const std::string& what) const { fail_at(what, i_); }

  [[noreturn]] void fail_at(const std::string& what, size_t at) const {
    throw Fault{fmt::format("{} at {}", what, position(t_, at))};
  }

  void expect_char(char c, const char* eof_what) {
    skip_ws();
    if (at_end()) fail(eof_what);
    if (peek() != c) fail(fmt::format("expected `{}`", c));
    ++i_;
  }

  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  uint32_t hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) fail("EOF while parsing a string");
      char c = peek();
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = uint32_t(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = uint32_t(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = uint32_t(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  // At the opening quote. The text was checked as UTF-8 before reading.
  std::string read_string() {
    ++i_;
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += char(c);
        ++i_;
        continue;
      }
      size_t esc_at = i_;
      ++i_;
      if (at_end()) fail("EOF while parsing a string");
      char e = peek();
      ++i_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            fail_at("lone trailing surrogate in hex escape", esc_at);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u')
              fail_at("lone leading surrogate in hex escape", esc_at);
            i_ += 2;
            uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
              fail_at("lone leading surrogate in hex escape", esc_at);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          fail_at("invalid escape", esc_at);
      }
    }
  }

  struct Number {
    std::string_view text;
    bool negative = false;
    bool integral = true;
  };

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // At a '-' or a digit; the JSON number grammar, nothing looser.
  Number read_number() {
    size_t start = i_;
    Number n;
    if (peek() == '-') {
      n.negative = true;
      ++i_;
    }
    if (at_end() || !is_digit(peek())) fail("invalid number");
    if (peek() == '0') {
      ++i_;
      if (!at_end() && is_digit(peek())) fail("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++i_;
    }
    if (!at_end() && peek() == '.') {
      n.integral = false;
      ++i_;
      if (at_end() || !is_digit(peek())) fail("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      n.integral = false;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end() || !is_digit(peek())) fail("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
    }
    n.text = t_.substr(start, i_ - start);
    return n;
  }

  void read_literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) fail("expected value");
    i_ += word.size();
  }

  // Reads the scalar or opening bracket at the cursor and names it, for a
  // "wrong type" message.
  std::string describe_value() {
    if (at_end()) fail("EOF while parsing a value");
    char c = peek();
    if (c == '"') return fmt::format("string {}", nlohmann::json(read_string()).dump());
    if (c == '-' || is_digit(c)) {
      Number n = read_number();
      return fmt::format("{} `{}`", n.integral ? "integer" : "floating point", n.text);
    }
    if (c == 't') {
      read_literal("true");
      return "boolean `true`";
    }
    if (c == 'f') {
      read_literal("false");
      return "boolean `false`";
    }
    if (c == 'n') {
      read_literal("null");
      return "null";
    }
    if (c == '{') return "map";
    if (c == '[') return "sequence";
    fail("expected value");
  }

  [[noreturn]] void type_fault(const char* expected) {
    size_t at = i_;
    std::string what = describe_value();
    fail_at(fmt::format("invalid type: {}, expected {}", what, expected), at);
  }

  void read_text(std::string& out) {
    skip_ws();
    if (!at_end() && peek() == '"') {
      out = read_string();
      return;
    }
    type_fault("a string");
  }

  void read_bool(bool& out) {
    skip_ws();
    if (!at_end() && peek() == 't') {
      read_literal("true");
      out = true;
      return;
    }
    if (!at_end() && peek() == 'f') {
      read_literal("false");
      out = false;
      return;
    }
    type_fault("a boolean");
  }

  uint64_t read_unsigned(uint64_t max, const char* name) {
    skip_ws();
    if (at_end() || !(peek() == '-' || is_digit(peek()))) type_fault(name);
    size_t at = i_;
    Number n = read_number();
    if (!n.integral)
      fail_at(fmt::format("invalid type: floating point `{}`, expected {}", n.text, name), at);
    if (n.negative)
      fail_at(fmt::format("invalid value: integer `{}`, expected {}", n.text, name), at);
    uint64_t v = 0;
    for (char c : n.text) {
      uint64_t d = uint64_t(c - '0');
      if (v > (max - d) / 10)
        fail_at(fmt::format("invalid value: integer `{}`, expected {}", n.text, name), at);
      v = v * 10 + d;
    }
    return v;
  }

  void read_destinations(std::map<std::string, std::string>& out) {
    skip_ws();
    if (at_end() || peek() != '{') type_fault("a map");
    ++i_;
    out.clear();
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++i_;
      return;
    }
    while (true) {
      std::string key = read_key("EOF while parsing a map");
      std::string value;
      read_text(value);
      out[std::move(key)] = std::move(value);  // a repeated key keeps its last value
      if (!next_member('}', "EOF while parsing a map")) return;
    }
  }

  // The key and its colon; the cursor ends before the value.
  std::string read_key(const char* eof_what) {
    skip_ws();
    if (at_end()) fail(eof_what);
    if (peek() != '"') fail("key must be a string");
    std::string key = read_string();
    expect_char(':', eof_what);
    return key;
  }

  // After a member or element: true when another follows, false at the close.
  bool next_member(char close, const char* eof_what) {
    skip_ws();
    if (at_end()) fail(eof_what);
    if (peek() == ',') {
      ++i_;
      skip_ws();
      if (!at_end() && (peek() == '}' || peek() == ']')) fail("trailing comma");
      return true;
    }
    if (peek() == close) {
      ++i_;
      return false;
    }
    fail(fmt::format("expected `,` or `{}`", close));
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
        s.smart_clear_minutes = read_unsigned(UINT64_MAX, "u64");
        return;
      case 12:
        return read_destinations(s.destinations);
      case 13:
        return read_bool(s.pin_on_top);
      case 14:
        s.retention_days = read_unsigned(UINT64_MAX, "u64");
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
        s.coach_clean_deliveries = uint32_t(read_unsigned(UINT32_MAX, "u32"));
        return;
      case 21:
        return read_bool(s.coach_asked);
      case 22:
        return read_bool(s.tray_icon);
      case 23:
        return read_bool(s.fullscreen_all_monitors);
    }
  }

  void read_object(Settings& s) {
    ++i_;
    std::array<bool, kSettingsFieldCount> seen{};
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++i_;
      return;
    }
    while (true) {
      skip_ws();
      size_t key_at = i_;
      std::string key = read_key("EOF while parsing an object");
      size_t index = 0;
      while (index < kKeys.size() && key != kKeys[index]) ++index;
      if (index < kKeys.size()) {
        if (seen[index]) fail_at(fmt::format("duplicate field `{}`", key), key_at);
        seen[index] = true;
        read_field(index, s);
      } else {
        skip_value();
      }
      if (!next_member('}', "EOF while parsing an object")) return;
    }
  }

  void read_array(Settings& s) {
    ++i_;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++i_;
      return;
    }
    size_t index = 0;
    while (true) {
      skip_ws();
      if (index == kSettingsFieldCount)
        fail(fmt::format("invalid length {}, expected at most {} elements for struct Settings",
                         index + 1, kSettingsFieldCount));
      read_field(index++, s);
      if (!next_member(']', "EOF while parsing a list")) return;
    }
  }

  // Checks and drops one value of any shape and depth.
  void skip_value() {
    std::vector<char> open;  // the closing bracket of each open container
    while (true) {
      // A value starts here.
      skip_ws();
      if (at_end()) fail("EOF while parsing a value");
      char c = peek();
      bool closed_now = true;
      if (c == '{' || c == '[') {
        ++i_;
        skip_ws();
        char close = c == '{' ? '}' : ']';
        if (!at_end() && peek() == close) {
          ++i_;
        } else {
          open.push_back(close);
          if (close == '}') read_key("EOF while parsing an object");
          closed_now = false;
        }
      } else if (c == '"') {
        read_string();
      } else if (c == '-' || is_digit(c)) {
        read_number();
      } else if (c == 't') {
        read_literal("true");
      } else if (c == 'f') {
        read_literal("false");
      } else if (c == 'n') {
        read_literal("null");
      } else {
        fail("expected value");
      }
      if (!closed_now) continue;
      // After a complete value: close containers until one wants another member.
      while (true) {
        if (open.empty()) return;
        char close = open.back();
        if (next_member(
                close, close == '}' ? "EOF while parsing an object" : "EOF while parsing a list")) {
          if (close == '}') read_key("EOF while parsing an object");
          break;
        }
        open.pop_back();
      }
    }
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

Settings default_settings() {
  return Settings{};
}

std::optional<std::filesystem::path> settings_path(app::App& app) {
  std::string local = app.host().local_data_dir();
  if (local.empty()) return std::nullopt;
  std::filesystem::path dir = std::filesystem::path(local) / app::kIdentifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows at the write
  return dir / "settings.json";
}

Result<Settings> parse_settings(std::string_view text) {
  // load_settings turns a file that is not UTF-8 into the defaults before
  // parsing; this guards other callers.
  size_t bad = invalid_utf8_at(text);
  if (bad != std::string_view::npos)
    return err(fmt::format("invalid UTF-8 at {}", position(text, bad)));
  try {
    return Reader(text).read();
  } catch (const Fault& f) {
    return err(f.text);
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

Settings load_settings(app::App& app) {
  auto path = settings_path(app);
  if (!path) return default_settings();
  remove_stale_temporaries(*path);
  bool not_regular = false;
  std::optional<std::string> read = read_whole_file(*path, &not_regular);
  if (not_regular)
    err_line("Tarvo: {} is not a regular file; using defaults and leaving it as it is",
             path->string());
  if (!read) return default_settings();
  const std::string& text = *read;
  if (invalid_utf8_at(text) != std::string_view::npos) return default_settings();
  Result<Settings> parsed = parse_settings(text);
  if (!parsed) {
    err_line("Tarvo: settings.json unreadable ({}); using defaults", parsed.error());
    return default_settings();
  }
  return std::move(*parsed);
}

void save_settings(app::App& app, const Settings& s) {
  auto path = settings_path(app);
  if (!path) return;
  Result<std::string> text = serialize_settings(s);
  if (!text) {
    err_line("Tarvo: failed to serialize settings: {}", text.error());
    return;
  }
  Status written = write_file_atomically(*path, *text);
  if (!written) err_line("Tarvo: failed to save settings.json: {}", written.error());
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
