/*
 * Parses, shows and stores the fast-lane modifier, and keeps the mouse hook's copies in step with
 * the settings. The hook reads a bit mask from shared atomics while the settings keep the text, so
 * each change writes both. hook_copies_changed is called after the stores, once the new values are
 * in place.
 */
#include "settings/fast_lane.h"

#include <vector>

#include "settings/mouse_hook_shared.h"
#include "util/log.h"

namespace tarvo::settings {
namespace {

// Pieces between every "+", empty ones kept.
std::vector<std::string_view> pieces(std::string_view text) {
  // The result has at least one piece: empty text gives one empty piece, and "ctrl++alt" gives
  // "ctrl", "" and "alt". The parser relies on this to refuse such texts.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
}

}  // namespace

// Order and repeats do not matter, as the bits are or-ed: "ctrl+alt" and "alt+ctrl" both give 1 |
// 2 = 3, and "alt+alt" gives 2.
std::optional<uint8_t> parse_fast_modifier(std::string_view text) {
  uint8_t mask = 0;
  for (std::string_view p : pieces(text)) {
    if (p == "ctrl") {
      mask |= kFastCtrl;
    } else if (p == "alt") {
      mask |= kFastAlt;
    } else if (p == "shift") {
      mask |= kFastShift;
    } else if (p == "win") {
      mask |= kFastWin;
    } else {
      return std::nullopt;
    }
  }
  if (mask == 0) return std::nullopt;
  return mask;
}

std::string display_fast_modifier(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view p : pieces(text)) {
    // The separator goes before every piece but the first, so empty pieces keep their plus signs:
    // "alt+" becomes "Alt+".
    if (!first) out += '+';
    first = false;
    if (p == "ctrl") {
      out += "Ctrl";
    } else if (p == "alt") {
      out += "Alt";
    } else if (p == "shift") {
      out += "Shift";
    } else if (p == "win") {
      out += "Win";
    } else {
      out += p;
    }
  }
  return out;
}

Result<std::string> set_fast_modifier(app::App& app, const std::string& modifier) {
  std::optional<uint8_t> mask = parse_fast_modifier(modifier);
  if (!mask) return err("hold one or more modifier keys (like Alt)");
  // Compares the whole mask, so "ctrl+ctrl" is refused too, while "ctrl+shift" (5) passes.
  if (*mask == kFastCtrl) return err("Ctrl+drag is the in-session cut. Pick a different combo");
  mouse_hook_shared().fast_modifier_mask.store(*mask);
  hook_copies_changed(app);
  change_settings(app, [&](Settings& s) { s.fast_modifier = modifier; });
  return display_fast_modifier(modifier);
}

std::string reset_fast_modifier(app::App& app) {
  mouse_hook_shared().fast_modifier_mask.store(kFastAlt);
  hook_copies_changed(app);
  change_settings(app, [](Settings& s) { s.fast_modifier = "alt"; });
  return display_fast_modifier("alt");
}

void write_startup_hook_copies(app::App& app, const Settings& loaded) {
  MouseHookShared& hook = mouse_hook_shared();
  hook.hook_mb4_enabled.store(loaded.mb4_enabled);
  hook.trigger_button.store(trigger_button_for(loaded.mouse_button));
  // Ctrl alone is accepted here; only the setter refuses it.
  std::optional<uint8_t> mask = parse_fast_modifier(loaded.fast_modifier);
  // The saved text is replaced as well, so the settings and the hook agree and the next start does
  // not report it again.
  if (!mask) {
    err_line("Tarvo: saved fast_modifier '{}' unreadable; using Alt", loaded.fast_modifier);
    change_settings(app, [](Settings& s) { s.fast_modifier = "alt"; });
    mask = kFastAlt;
  }
  hook.fast_modifier_mask.store(*mask);
  hook.hook_fast_modifier_enabled.store(loaded.fast_modifier_enabled);
  hook_copies_changed(app);
}

}  // namespace tarvo::settings
