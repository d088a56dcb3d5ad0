/*
 * Fills the command table that lets pages change settings. Each row pairs a command name and its
 * typed arguments with a handler that reads the arguments by position, calls a setter and turns
 * the outcome into an Answer: an error text, a JSON string or JSON null. The hotkey rows are
 * generated from hotkey_roles(), two for each role, while the plain setters go through the small
 * row builders.
 */
#include "settings/commands.h"

#include "settings/fast_lane.h"
#include "settings/hotkeys.h"
#include "settings/setting_commands.h"
#include "settings/settings_view.h"

namespace tarvo::settings {
namespace {

using app::Answer;
using app::App;
using app::Args;
using app::ArgType;
using app::Json;

// Success carries no value, so the page receives null; a refusal passes its error text on.
Answer null_or(const Status& s) {
  if (!s) return err(s.error());
  return Json(nullptr);
}

// A row for a setter that takes one bool and cannot refuse it.
app::CommandRow bool_row(const char* name, const char* key, void (*body)(App&, bool)) {
  // The handler captures body, a plain function pointer, by value, so nothing it holds dangles
  // once this builder returns.
  return {name, {{key, ArgType::Bool}}, [body](App& a, const Args& args) -> Answer {
            body(a, args.boolean(0));
            return Json(nullptr);
          }};
}

// A row for a setter that takes one string and may refuse it.
app::CommandRow text_row(const char* name, const char* key,
                         Status (*body)(App&, const std::string&)) {
  return {name, {{key, ArgType::String}}, [body](App& a, const Args& args) -> Answer {
            return null_or(body(a, args.str(0)));
          }};
}

// For setters that answer with the text to show, such as the display form of a new hotkey.
Answer text_or(const Result<std::string>& r) {
  if (!r) return err(r.error());
  return Json(r.value());
}

}  // namespace

void add_commands(app::CommandTable& t) {
  for (const HotkeyRole& role : hotkey_roles()) {
    // Copied so that each handler keeps its own role after the loop has moved on.
    Role r = role.role;
    t.add({role.set_command,
           {{"ctrl", ArgType::Bool},
            {"alt", ArgType::Bool},
            {"shift", ArgType::Bool},
            {"meta", ArgType::Bool},
            {"code", ArgType::String}},
           [r](App& a, const Args& args) -> Answer {
             // The indexes follow the argument list above: 0 to 3 are the modifiers, 4 is the key
             // code. Changing that list means changing these too.
             return text_or(set_role_hotkey(a, r, args.boolean(0), args.boolean(1), args.boolean(2),
                                            args.boolean(3), args.str(4)));
           }});
    t.add({role.reset_command, {}, [r](App& a, const Args&) -> Answer {
             return text_or(reset_role_hotkey(a, r));
           }});
  }
  t.add({"hotkey_capture",
         {{"listening", ArgType::Bool}},
         [](App& a, const Args& args) -> Answer {
           // Listening false ends the capture with tell_page false, because the page itself asked
           // for it. The foreground tracker passes true instead, since the page cannot know of
           // that ending.
           if (!args.boolean(0)) {
             end_hotkey_capture(a, false);
             return Json(nullptr);
           }
           return null_or(begin_hotkey_capture(a));
         }});
  t.add({"get_settings", {}, [](App& a, const Args&) -> Answer { return get_settings(a); }});
  t.add({"dismiss_welcome", {}, [](App& a, const Args&) -> Answer {
           dismiss_welcome(a);
           return Json(nullptr);
         }});
  t.add({"set_fast_modifier",
         {{"modifier", ArgType::String}},
         [](App& a, const Args& args) -> Answer {
           Result<std::string> shown = set_fast_modifier(a, args.str(0));
           if (!shown) return err(shown.error());
           return Json(*shown);
         }});
  // Cannot be refused, so the display text is wrapped directly, without an error branch.
  t.add({"reset_fast_modifier", {}, [](App& a, const Args&) -> Answer {
           return Json(reset_fast_modifier(a));
         }});
  t.add(bool_row("set_fast_modifier_enabled", "enabled", set_fast_modifier_enabled));
  t.add(bool_row("set_mb4_enabled", "enabled", set_mb4_enabled));
  t.add(text_row("set_mouse_button", "button", set_mouse_button));
  t.add(bool_row("set_smart_clear", "enabled", set_smart_clear));
  t.add({"set_smart_clear_minutes",
         {{"minutes", ArgType::U64}},
         [](App& a, const Args& args) -> Answer {
           set_smart_clear_minutes(a, args.u64(0));
           return Json(nullptr);
         }});
  // Unlike the minutes setter above, this one returns a Status, so a refused number of days
  // reaches the page as an error.
  t.add({"set_retention_days", {{"days", ArgType::U64}}, [](App& a, const Args& args) -> Answer {
           return null_or(set_retention_days(a, args.u64(0)));
         }});
  t.add(text_row("set_perch_side", "side", set_perch_side));
  t.add(text_row("set_perch_vertical", "vertical", set_perch_vertical));
  t.add(bool_row("set_session_pointer", "enabled", set_session_pointer));
  t.add(text_row("set_tip_level", "level", set_tip_level));
  t.add(bool_row("set_context_stamp", "enabled", set_context_stamp));
  t.add(bool_row("set_tray_icon", "enabled", set_tray_icon));
  t.add(bool_row("set_fullscreen_all_monitors", "enabled", set_fullscreen_all_monitors));
  t.add(bool_row("set_pin_on_top", "enabled", set_pin_on_top));
  t.add(bool_row("coach_answer", "dropCoaching", coach_answer));
}

}  // namespace tarvo::settings
