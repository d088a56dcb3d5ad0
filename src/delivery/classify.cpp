/*
 * Sorts the focused element into one of four kinds by ordered tests on its role, name and class.
 * classify_element holds the rules; classify_focus feeds it a fresh reading and
 * cached_focus_reading the backend's last sighting. is_terminal_window judges a whole window
 * instead, and takes only the role from that sighting.
 */
#include "delivery/classify.h"

#include <glib.h>

#include <string_view>

#include "delivery/tiers.h"
#include "platform/platform.h"

namespace tarvo::delivery {
namespace {

bool has(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// True when anything but Unicode white space is left.
bool blank(const std::string& s) {
  const char* p = s.c_str();
  const char* end = p + s.size();
  while (p < end) {
    // Validation is bounded by end, so the step to the next character cannot run past it. An empty
    // string never gets here and counts as blank.
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2)) return false;  // not text, but not blank
    if (!g_unichar_isspace(c)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

}  // namespace

FocusReading classify_element(const Result<platform::FocusedElement>& element) {
  if (!element) return {FocusKind::NoTextField, ""};
  const platform::FocusedElement& e = element.value();
  const std::string name = ascii_lower(e.name);
  const std::string cls = ascii_lower(e.class_name);
  const bool editable = e.control_type == "Edit" || e.control_type == "ComboBox";

  // The first match wins, so the order matters: an Edit named "Chat" of class "monaco" is a
  // TextField, while one named "Terminal chat" is a Terminal.
  FocusKind kind;
  // The accessibility layer names a terminal's own role, whatever its label.
  if (e.control_type == "Terminal" || has(name, "terminal") || has(name, "xterm") || has(cls, "terminal") || has(cls, "xterm"))
    kind = FocusKind::Terminal;
  else if (editable && has(name, "chat"))
    kind = FocusKind::TextField;
  else if (has(name, "editor content") || has(name, "press alt+f1") || has(cls, "monaco") ||
           has(cls, "inputarea") || has(cls, "wpftextview"))
    kind = FocusKind::CodeField;
  // An editable element is a field even with an empty name, as GTK text
  // views and documents have.
  else if (editable && (!blank(e.name) || e.editable))
    kind = FocusKind::TextField;
  else
    kind = FocusKind::NoTextField;
  return {kind, e.name};
}

FocusReading classify_focus(app::App& app) {
  platform::FocusService* focus = app.platform().focus;
  if (focus == nullptr) return {FocusKind::NoTextField, ""};
  return classify_element(focus->focused_element(kFocusReadTimeoutMs));
}

std::optional<FocusReading> cached_focus_reading(app::App& app, uint32_t pid) {
  platform::FocusService* focus = app.platform().focus;
  // No value means nothing is known about this process, unlike NoTextField, which is a verdict.
  if (focus == nullptr || pid == 0) return std::nullopt;
  std::optional<platform::FocusSighting> seen = focus->last_focus();
  if (!seen || seen->pid != pid) return std::nullopt;
  return classify_element(seen->element);
}

bool is_terminal_window(app::App& app, platform::WindowId w,
                        const std::optional<std::string>& exe) {
  if (exe && is_terminal_app(app, *exe)) return true;
  platform::FocusService* focus = app.platform().focus;
  if (focus == nullptr) return false;
  auto pid = platform::need(app.platform().windows, "window queries").window_pid(w);
  if (!pid) return false;
  std::optional<platform::FocusSighting> seen = focus->last_focus();
  // The last sighting may come from another process: one from pid 40 says nothing about a window
  // of pid 41.
  return seen && seen->pid == *pid && seen->element.control_type == "Terminal";
}

}  // namespace tarvo::delivery
