#pragma once
// Application identity (an application is its executable's file name) and the
// destination tier that decides how far a paste into it is trusted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "platform/types.h"

namespace tarvo::delivery {

enum class DestinationTier : uint8_t { Always = 0, Ask = 1, Never = 2, Smart = 3 };

const char* tier_word(DestinationTier t);
// Exactly "always", "ask", "never" or "smart".
std::optional<DestinationTier> parse_tier(std::string_view word);

// Only the ASCII letters A to Z are lowered.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The tier of a lowered executable name: the configured word when it is a tier
// word, else the built-in table (stems plus the platform's executable suffix),
// else smart for a terminal, else ask.
DestinationTier tier_for(std::optional<std::string_view> configured, std::string_view lowered_name,
                         std::string_view exe_suffix, bool terminal = false);
bool browser_name(std::string_view name, std::string_view exe_suffix);
// The built-in table as executable names (stem plus suffix), in table order.
std::vector<std::pair<std::string, DestinationTier>> built_in_tiers(std::string_view exe_suffix);
// The built-in terminal names: a known terminal's stem, with one trailing
// suffix dropped. For systems without application entries.
bool terminal_name(std::string_view name, std::string_view exe_suffix);
// own_exe: this program's executable file name.
std::string display_name(std::string_view name, std::string_view own_exe,
                         std::string_view exe_suffix);
// Trimmed, at most 511 UTF-16 units read; blank is none.
std::optional<std::string> clean_title(std::string_view raw);

// Settings.destinations first, then the built-in table; names are lowered
// (ASCII only) before both.
DestinationTier destination_tier(app::App& app, std::string_view exe_name);
bool is_browser(app::App& app, std::string_view exe_name);
// A terminal by its executable: the desktop's application entries declare it
// a terminal emulator, or it is one of the built-in names.
bool is_terminal_app(app::App& app, std::string_view exe_name);
// The executable's file name as the system reports it; none for window 0,
// process id 0 or an unreadable process.
std::optional<std::string> window_exe_name(app::App& app, platform::WindowId w);
std::optional<std::string> window_title(app::App& app, platform::WindowId w);
// The name of the desktop's application entry for it when there is one
// (LibreOffice Writer for soffice.bin), else the executable's own.
std::string app_display_name(app::App& app, std::string_view exe_name);

// The search for a window of one application, fed one window at a time.
struct AppWindowSearch {
  std::string wanted;  // executable file name, compared ignoring ASCII case
  std::optional<platform::WindowId> found;
};
// Answers whether to go on: false once a visible, titled window of the wanted
// application was found and stored.
bool match_app_window(app::App& app, platform::WindowId w, AppWindowSearch& search);

}  // namespace tarvo::delivery
