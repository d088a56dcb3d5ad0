/*
 * Composes a short line about a snip's source, window title, local time and capture method, and
 * types it after a delivered paste. stamp_context drives the work: it settles whether a stamp is
 * wanted, cleans the two outside strings, has build_stamp format them, waits, then types.
 * build_stamp does no cleaning of its own, so another caller must pass strings that went through
 * strip_controls.
 */
#include "delivery/stamp.h"

#include <fmt/format.h>
#include <glib.h>

#include <ctime>

#include "delivery/focus_input.h"
#include "delivery/tiers.h"
#include "settings/settings.h"
#include "util/log.h"

namespace tarvo::delivery {
namespace {

constexpr uint64_t kStampDelayMs = 160;

// Nothing left after stripping counts as none, so build_stamp drops that part instead of printing
// empty quotes.
std::optional<std::string> cleaned(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string out = strip_controls(*s);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

const char* method_label(coop::CaptureMethod m) {
  switch (m) {
    case coop::CaptureMethod::Fast:
      return "fast lane";
    case coop::CaptureMethod::Session:
      return "session cut";
    case coop::CaptureMethod::Fullscreen:
      return "full screen";
    case coop::CaptureMethod::Window:
      return "window snip";
    case coop::CaptureMethod::Text:
      return "text";
  }
  return "";
}

std::string strip_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    const char* next = g_utf8_find_next_char(p, end);
    // GLib gives null for the last character, whose end is then the end of the text.
    if (next == nullptr) next = end;
    gunichar c = g_utf8_get_char_validated(p, next - p);
    bool control = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
    // These two values mark malformed UTF-8 and lie above the ranges tested before, so the first
    // byte alone decides; other malformed bytes are kept.
    if (c == gunichar(-1) || c == gunichar(-2)) control = static_cast<unsigned char>(*p) < 0x20;
    if (!control) out.append(p, next);
    p = next;
  }
  return out;
}

std::string build_stamp(const std::optional<std::string>& display_name,
                        const std::optional<std::string>& title, int hour, int minute,
                        coop::CaptureMethod method, bool edited) {
  std::string line = "[snip";
  if (display_name && title)
    line += fmt::format(" \u00b7 {} \u2014 \"{}\"", *display_name, *title);
  else if (title)
    line += fmt::format(" \u00b7 \"{}\"", *title);
  else if (display_name)
    line += " \u00b7 " + *display_name;
  line += fmt::format(" \u00b7 {:02}:{:02} \u00b7 {}", hour, minute, method_label(method));
  if (edited) line += " \u00b7 edit";
  return line + "]";
}

void stamp_context(app::App& app, const std::optional<std::string>& source,
                   const std::optional<std::string>& title, coop::CaptureMethod method, bool edited,
                   std::optional<bool> stamp) {
  bool on;
  if (stamp) {
    on = *stamp;
  } else {
    on = app.state<settings::SettingsState>().lock()->settings.context_stamp;
  }
  if (!on) return;

  std::optional<std::string> name;
  if (source) name = cleaned(app_display_name(app, *source));
  std::time_t secs = std::time_t(app.clock().now_ms() / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  // The time was read before the wait: a stamp begun at 14:05:59.900 says 14:05, though the typing
  // starts in 14:06.
  std::string line = build_stamp(name, cleaned(title), local.tm_hour, local.tm_min, method, edited);

  app.clock().sleep_ms(kStampDelayMs);
  if (Status s = type_text(app, " " + line); !s) err_line("Tarvo stamp skipped: {}", s.error());
}

}  // namespace tarvo::delivery
