/*
 * Parses shortcut text into modifier bits and an X keysym name, and hashes a modifier set and key
 * into an identifier. split_accelerator cuts the text at each plus sign, looks up all parts but
 * the last as modifiers, and passes the last to key_name, which tries single letters and digits,
 * then the name table, then numbered keys. The two tables are keyed in lower case, so tokens are
 * lowered before each lookup. The first part that fits nothing ends the parse with an error.
 */
#include "platform/accelerator_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "platform/desktop.h"

namespace tarvo::platform {
namespace {

// tolower is undefined for negative values other than EOF, so each character is taken as unsigned
// char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Several names share a bit and the caller ORs them together, so Ctrl+Control+A is the same as
// Ctrl+A.
const std::map<std::string, uint32_t>& modifier_tokens() {
  static const std::map<std::string, uint32_t> m = {
      {"commandorcontrol", kModCtrl},
      {"cmdorctrl", kModCtrl},
      {"control", kModCtrl},
      {"ctrl", kModCtrl},
      {"command", kModCtrl},
      {"cmd", kModCtrl},
      {"alt", kModAlt},
      {"option", kModAlt},
      {"altgr", kModAlt},
      {"shift", kModShift},
      {"super", kModSuper},
      {"meta", kModSuper},
      {"win", kModSuper},
  };
  return m;
}

// Named keys (lower case) and the keysym each stands for.
const std::map<std::string, std::string>& named_keys() {
  static const std::map<std::string, std::string> m = {
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"printscreen", "Print"},
      {"pause", "Pause"},
      {"scrolllock", "Scroll_Lock"},
      {"contextmenu", "Menu"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
      {"backslash", "backslash"},
      {"intlbackslash", "less"},
      {"semicolon", "semicolon"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"numpadadd", "KP_Add"},
      {"numpadsubtract", "KP_Subtract"},
      {"numpadmultiply", "KP_Multiply"},
      {"numpaddivide", "KP_Divide"},
      {"numpaddecimal", "KP_Decimal"},
      {"numpadenter", "KP_Enter"},
      {"-", "minus"},
      {"=", "equal"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"\\", "backslash"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {"`", "grave"},
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
  };
  return m;
}

std::optional<std::string> key_name(const std::string& token) {
  std::string t = lower(token);
  if (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0]))) return t;
  if (t.size() == 1 && std::isdigit(static_cast<unsigned char>(t[0]))) return t;
  if (auto it = named_keys().find(t); it != named_keys().end()) return it->second;
  // Reads a one- or two-digit number after the prefix, with no leading zero: f12 gives 12, while
  // f05, f100 and f25 give nothing. The length limit also keeps n from overflowing.
  auto number_after = [&](const std::string& prefix, int lo, int hi) -> std::optional<int> {
    if (t.rfind(prefix, 0) != 0 || t.size() == prefix.size() || t.size() > prefix.size() + 2)
      return std::nullopt;
    int n = 0;
    for (size_t i = prefix.size(); i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    if (t[prefix.size()] == '0' && t.size() > prefix.size() + 1) return std::nullopt;
    if (n < lo || n > hi) return std::nullopt;
    return n;
  };
  if (auto n = number_after("f", 1, 24)) return fmt::format("F{}", *n);
  // Exactly one digit may follow, so numpad7 becomes KP_7 and numpad10 is no key.
  if (t.rfind("numpad", 0) == 0 && t.size() == 7 && std::isdigit(static_cast<unsigned char>(t[6])))
    return fmt::format("KP_{}", t[6]);
  return std::nullopt;
}

}  // namespace

Result<AcceleratorParts> split_accelerator(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // With no plus left, npos as the length takes the rest of the text. Empty parts are kept, so
    // Ctrl++A gives Ctrl, an empty part and A, and is refused below.
    tokens.push_back(trim(text.substr(start, plus == std::string::npos ? plus : plus - start)));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  AcceleratorParts out;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto it = modifier_tokens().find(lower(tokens[i]));
    if (it == modifier_tokens().end())
      return err(tokens[i].empty() ? "an empty part in the shortcut"
                                   : fmt::format("'{}' is not a modifier", tokens[i]));
    out.mods |= it->second;
  }
  const std::string& last = tokens.back();
  if (last.empty()) return err("the shortcut names no key");
  // A modifier in last place, as in Ctrl+Shift, gets this message rather than being called an
  // unknown key name.
  if (modifier_tokens().count(lower(last))) return err("the shortcut names no key");
  auto key = key_name(last);
  if (!key) return err(fmt::format("'{}' is not a key name", last));
  out.keysym_name = *key;
  return out;
}

uint32_t shortcut_id(uint32_t mods, uint32_t key) {
  // FNV-1a over the two words.
  uint32_t h = 2166136261u;
  for (uint32_t w : {mods, key})
    for (int i = 0; i < 4; ++i) {
      // Bytes go in lowest first by shifting, so the result does not depend on the machine's byte
      // order. Equal input gives an equal id, but distinct pairs may collide in 32 bits.
      h ^= (w >> (8 * i)) & 0xffu;
      h *= 16777619u;
    }
  return h;
}

}  // namespace tarvo::platform
