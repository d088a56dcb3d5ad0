/*
 * Clears the Coop by age: each sweep reads the clock, compares entries with a limit by a strict
 * greater-than, so one exactly at the limit stays, and acts on the rest. Smart clear and trash
 * expiry pick entries and leave the change to archive_waiting_where and incinerate_snips.
 * Retention edits the shared CoopData itself, under its lock, and saves it before telling the
 * pages.
 */
#include "coop/sweeps.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "coop/index_file.h"
#include "coop/notify.h"
#include "coop/outcomes.h"
#include "coop/snip_files.h"
#include "util/log.h"

namespace tarvo::coop {

uint64_t smart_clear_sweep(app::App& app, u128 limit_ms) {
  u128 now = now_ms(app);
  return archive_waiting_where(app,
                               [&](const CoopSnip& s) {
                                 // A snip captured at 1,000 and delivered at 9,000 is aged from
                                 // 9,000: at 10,000 with a limit of 5,000 it stays.
                                 return s.outcome == SnipOutcome::Delivered &&
                                        age_ms(now, s.outcome_at_ms.value_or(s.timestamp_ms)) >
                                            limit_ms;
                               })
      .size();
}

uint64_t retention_sweep(app::App& app, u128 limit_ms) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return 0;
  uint64_t removed = 0;
  uint64_t count;
  {
    auto g = app.state<CoopState>().lock();
    CoopData& d = g->data;
    u128 now = now_ms(app);
    auto expired = [&](const CoopSnip& s) { return age_ms(now, s.timestamp_ms) > limit_ms; };
    removed = uint64_t(std::count_if(d.waiting.begin(), d.waiting.end(), expired) +
                       std::count_if(d.archived.begin(), d.archived.end(), expired));
    if (removed == 0) return 0;
    // Files go before the erase below, which destroys the records they are found by.
    for (const CoopSnip& s : d.waiting)
      if (expired(s)) remove_snip_files(*root, s, RemoveReason::Retention);
    for (const CoopSnip& s : d.archived)
      if (expired(s)) remove_snip_files(*root, s, RemoveReason::Retention);
    d.waiting.erase(std::remove_if(d.waiting.begin(), d.waiting.end(), expired), d.waiting.end());
    d.archived.erase(std::remove_if(d.archived.begin(), d.archived.end(), expired),
                     d.archived.end());
    save_coop_change(app, *root, d);
    // Counted under the lock, because the pages are notified after its release.
    count = waiting_count(d);
  }
  out_line("Coop: retention swept {} snip(s) past the dial", removed);
  notify_coop_pages(app, count, false, std::nullopt);
  return removed;
}

void auto_incinerate(app::App& app) {
  u128 now = now_ms(app);
  std::vector<std::string> ids;
  {
    auto g = app.state<CoopState>().lock();
    // An entry without a deletion time is not picked, however old its capture.
    for (const CoopSnip& s : g->data.trashed)
      if (s.deleted_at_ms && age_ms(now, *s.deleted_at_ms) > TRASH_TTL_MS) ids.push_back(s.id);
  }
  if (ids.empty()) return;
  (void)incinerate_snips(app, ids);
  out_line("Coop: auto-incinerated {} expired item(s)", ids.size());
}

}  // namespace tarvo::coop
