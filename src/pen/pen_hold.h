#pragma once
// The pen's hold: a session cut counting down before it goes on, or a snip
// caught by the markup editor. A hold leaves the pen whole, through exactly
// one taker; the token keeps an older countdown away from a newer hold.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "pen/pen_state.h"

namespace tarvo::pen {

// Each new hold takes the next value (the first hold gets 1); it is also the
// t= value of the hold's image address.
uint64_t next_pen_token();

// Moves a caught hold out, leaving the pen empty; an uncaught hold stays.
std::optional<PenHold> take_caught_pen(app::App& app);
// Moves an uncaught hold out when no token is given or the token is the
// hold's; a caught hold stays.
std::optional<PenHold> take_uncaught_pen(app::App& app, std::optional<uint64_t> token);
// Whether the pen holds a caught snip (the markup editor is open).
bool pen_busy(app::App& app);

// Sends a taken uncaught hold on as an ordinary cut: delivery, then the
// courier when flight is set.
void pen_go(app::App& app, PenHold hold, bool flight);
// Empties the pen before another snip or at an end: a countdown goes on at
// once without a flight; an open editor's unmarked snip goes to the clipboard
// and, for a cut, into the Coop.
void flush_pen(app::App& app);

// The countdown: after ms, the GO on the main thread sends the hold with this
// token on, unless it was caught, sent or replaced meanwhile.
void pen_countdown_timer(app::App& app, uint64_t ms, uint64_t token);
void pen_countdown_go(app::App& app, uint64_t token);
// The count the user sees is the count that runs: when the page says the card
// is on screen with its picture (pen_count_shown with the hold's token), the
// countdown starts again from then, as the page's count does. A page that
// never says so (it cannot paint) keeps the countdown from the hold.
void pen_count_shown(app::App& app, uint64_t token);
// 4200 ms at the tip level "coach", else 3000 ms; the page counts 5 or 3 ticks.
uint64_t countdown_ms(const std::string& tip_level);
uint32_t countdown_ticks(const std::string& tip_level);

// The hand-off of a session cut: the pen holds it and shows it with its
// countdown. An earlier hold is sent on (or kept) first, never dropped.
struct SessionCut {
  platform::Image image;
  std::optional<platform::WindowId> origin;
  std::optional<std::string> source;
  std::optional<std::string> source_title;
  bool gathered = false;
  bool divert = false;
};
void hold_session_cut(app::App& app, SessionCut cut);

// The engine blends each paint of a transparent page over its last one (see
// Window::renew_picture): when the pen's layer has changed, the page asks for
// one fresh picture. While a renewal waits for its paint, a newer change is
// renewed after it, tried every kPenRepaintTickMs for up to kPenRepaintMs.
inline constexpr uint64_t kPenRepaintTickMs = 50;
inline constexpr uint64_t kPenRepaintMs = 2000;
void pen_repaint(app::App& app);

// The count card's bird flaps in place, drawn by the platform: a picture the
// page changes over the dim would blend into the last. x, y, size: its square
// in page pixels. Answers whether the platform draws it (the page then hides
// its own); it stops by itself when the count is over.
inline constexpr uint64_t kPenFlapMs = 90;  // five frames in 0.45 s
bool pen_bird(app::App& app, double x, double y, double size);
// The count card's figure, drawn by the platform over the middle of the
// page's pill (x, y, width, height: the part it covers, page pixels), so the
// page changes nothing at each tick. Answers whether the platform draws it;
// it goes with the count, as the bird does.
bool pen_figure(app::App& app, double x, double y, double width, double height,
                const std::string& text);
// Takes the count card's bird and figure away.
void stop_pen_bird(app::App& app);

// The tarvo-pen address of the hold with this token.
std::string pen_image_url(app::App& app, uint64_t token);
// Tells the page the screen behind the pen where the hold has one (nothing
// composites), so it lays the pen over that picture, dimmed.
void show_pen_backdrop(app::App& app, platform::Window& overlay, uint64_t token);

// The page commands of the count and the editor.
void pen_release(app::App& app);
bool pen_catch(app::App& app);
Status pen_discard(app::App& app);

// The editor's page leaves the screen: SNIPPING clear, the keys given back,
// the overlay click-through, off the screen and cleared, the pen layer closed.
void hide_pen(app::App& app);
// When one of this program's windows is in front, or none is (our popup
// took the keyboard), the last window of another program gets the focus back.
void focus_hand_back(app::App& app);
// Tarvo Mode's follow bird comes back after the pen, when the session is on.
void follow_if_armed(app::App& app, const char* kind);

// The editor's keys: the overlay is an unmanaged window, so it holds the
// keyboard while the editor is open. A dialog of the page (the colour
// picker) needs the keys for itself: the page's side gives them up while it
// is open and takes them back after; the retake does nothing once the editor
// has closed.
void take_editor_keys(app::App& app);
void release_editor_keys(app::App& app);
void retake_editor_keys(app::App& app);

inline constexpr const char* kNothingHeld = "nothing held by the pen";

}  // namespace tarvo::pen
