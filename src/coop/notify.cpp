#include "coop/notify.h"

#include <fmt/format.h>

#include <utility>

#include "app/tray.h"
#include "coop/coop_state.h"
#include "coop/file_io.h"
#include "coop/index_file.h"
#include "coop/lists.h"
#include "coop/snip_files.h"
#include "coop/strict_json.h"
#include "perch/notes.h"
#include "util/html_escape.h"
#include "util/script_literal.h"

namespace tarvo::coop {

std::string note_literal(const std::optional<std::string>& note) {
  if (!note) return "null";
  return script_literal(*note);
}

namespace {

// The taskbar badge is redrawn a moment after a change: making and setting its
// picture holds the main thread for tens of milliseconds, and the hub's read
// and paint of the change must not wait behind it. Changes close together
// draw it once, with the count of the last.
constexpr uint64_t kBadgeDelayMs = 300;

void refresh_tray_soon(app::App& app) {
  if (std::exchange(app.state<CoopState>().lock()->badge_due, true)) return;
  app.clock().after(kBadgeDelayMs, [&app] {
    app.host().post([&app] {
      app.state<CoopState>().lock()->badge_due = false;
      app::refresh_tray(app, coop_count(app));
    });
  });
}

}  // namespace

bool hand_arrival_to_hub(app::App& app, const Arrival& arrival) {
  platform::Window* w = app.host().window("coop");
  if (w == nullptr) return false;
  std::optional<std::string> placed = coop_arrival_json(app, arrival.id, arrival.thumb_png);
  if (!placed) return false;
  size_t listed = app.state<CoopState>().lock()->data.waiting.size();
  // A failed evaluation only means the page is not listening yet.
  (void)w->eval(fmt::format("window.__coopArrive && window.__coopArrive({}, {})", listed,
                            script_literal(*placed)));
  return true;
}

void notify_coop_pages(app::App& app, uint64_t waiting, bool arrived,
                       const std::optional<std::string>& note) {
  const char* flag = arrived ? "true" : "false";
  // The hub's header shows the whole queue's length at once, before its tiles
  // are read again.
  size_t listed = app.state<CoopState>().lock()->data.waiting.size();
  // A failed evaluation only means the page is not listening yet.
  if (platform::Window* w = app.host().window("coop"))
    (void)w->eval(fmt::format("window.__coopNotify && window.__coopNotify({}, {}, {}, {})", waiting,
                              flag, note_literal(note), listed));
  if (platform::Window* w = app.host().window("perch"))
    (void)w->eval(
        fmt::format("window.__perchNotify && window.__perchNotify({}, {})", waiting, flag));
  refresh_tray_soon(app);
  if (note) perch::perch_note(app, *note);
}

namespace {

// The newest file that a save moved aside ("index.json.bad-<ms>[-n]").
std::optional<fs::path> newest_kept_aside(const fs::path& folder) {
  std::optional<fs::path> best;
  std::error_code ec;
  fs::file_time_type best_time{};
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind("index.json.bad-", 0) != 0) continue;
    fs::file_time_type t = e.last_write_time(ec);
    if (!ec && (!best || t >= best_time)) {
      best = e.path();
      best_time = t;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> report_index_kept_aside(app::App& app) {
  Result<fs::path> root = coop_root(app);
  if (!root) return std::nullopt;
  fs::path index = *root / "index.json";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(index, ec))) return std::nullopt;
  {
    auto g = app.state<CoopState>().lock();
    const CoopData& d = g->data;
    // A load that read the file holds what it read; only an empty Coop can
    // stand for an index that was refused.
    if (!d.waiting.empty() || !d.archived.empty() || !d.trashed.empty()) return std::nullopt;
    std::string text;
    if (read_file(index, text, Links::Refuse) == ReadStatus::Ok && parse_coop_index(text))
      return std::nullopt;
    save_coop_change(app, *root, d);  // moves the refused file aside first
  }
  std::optional<fs::path> kept = newest_kept_aside(*root);
  if (!kept) return std::nullopt;
  std::string where = path_text(*kept);
  // The file's name: it sits beside the index, in the Coop's folder, and a
  // whole path does not fit beside the bird.
  perch::startup_notice_timer(
      app, fmt::format("<span class=\"bad\">The Coop's index couldn't be read, so the Coop starts "
                       "empty. The old index is kept as {} in the Coop's folder</span>",
                       html_escape(path_text(kept->filename()))));
  return where;
}

uint64_t coop_count(app::App& app) {
  return waiting_count(app.state<CoopState>().lock()->data);
}

uint64_t trash_count(app::App& app) {
  return app.state<CoopState>().lock()->data.trashed.size();
}

}  // namespace tarvo::coop
