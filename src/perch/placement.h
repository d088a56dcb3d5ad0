#pragma once
// Where the perch sits: docked at the left or right edge of the cursor's
// monitor, on its upper or lower third line, sized for its shape.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/app.h"

namespace tarvo::perch {

// Shared by every thread; each value is read and written on its own.
struct PerchFlags {
  std::atomic<bool> drawer_open{false};
  std::atomic<int32_t> fit_height{0};  // logical pixels the page last asked for
  std::atomic<bool> note_out{false};   // a note band widens the closed perch
  std::atomic<uint64_t> note_gen{0};   // moves with every note that puts out a band
  std::atomic<bool> asking{false};     // the coaching question is up: it holds the band
  std::atomic<bool> page_listens{false};  // the page has asked for its layout once
};

PerchFlags& perch_flags();
// Back to the values at process start.
void reset_perch_flags();

// Logical pixels of the bird zone and the window shapes.
inline constexpr int kBirdZone = 68;
inline constexpr int kPerchClosedWidth = 96;
inline constexpr int kPerchNoteWidth = 286;
inline constexpr int kPerchHeight = 170;
inline constexpr int kPerchOpenWidth = 272;
inline constexpr int kPerchOpenMinHeight = 180;

// Re-lays the perch window from the settings, the cursor's monitor and the
// flags above, then tells its page. Any thread: off the main thread the work
// is posted there and never waited for.
void sync_perch(app::App& app);

// Has the platform draw the resting bird where the closed perch will sit,
// until the perch page first paints. Before the perch window is built.
void show_perch_stand_in(app::App& app);
// Posts sync_perch to the main thread.
void resync_perch(app::App& app);

// One pass of the monitor watcher: remembers the monitor nearest to the
// cursor and the monitors' layout, and re-lays the perch when the cursor went
// to another monitor (not during a session) or the layout changed (a
// resolution change, a monitor moved). Skipped while a cut is on screen.
struct MonitorWatch {
  std::optional<platform::Rect> last;
  std::optional<std::vector<platform::Monitor>> layout;
};
void watch_cursor_monitor_once(app::App& app, MonitorWatch& watch);
// Starts the watcher: a pass every 0.6 s for the life of the process.
void follow_cursor_monitor(app::App& app);

// The perch page's commands.
void perch_drawer(app::App& app, bool open);
void perch_fit(app::App& app, int32_t height);

}  // namespace tarvo::perch
