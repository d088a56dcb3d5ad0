/*
 * Carries out the changes that decide what becomes of a snip: its outcome, and its moves between
 * waiting, archived and trashed, or out of the Coop for good. The usual course is to make sure of
 * the folders, change the records and move the files under the CoopState lock, save the index, and
 * take the waiting count before letting go. Only then are the pages told, because
 * notify_coop_pages takes the same lock. The bulk calls share one helper, so many snips cost one
 * save and one notification.
 */
#include "coop/outcomes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "coop/enqueue.h"
#include "coop/index_file.h"
#include "coop/lookups.h"
#include "coop/notify.h"
#include "coop/snip_files.h"
#include "util/log.h"

namespace tarvo::coop {
namespace {

constexpr const char* kNotInCoop = "snip not found in the Coop";
constexpr const char* kNotInTrash = "snip not found in the Dead Letter Office";

template <class List>
auto find_it(List& list, const std::string& id) {
  return std::find_if(list.begin(), list.end(), [&](const CoopSnip& s) { return s.id == id; });
}

}  // namespace

// Changes the record where it stands: the snip stays in waiting even when the outcome is
// Delivered, until a sweep or another call archives it. Without a target given, the one already
// recorded is kept.
Status set_snip_outcome(app::App& app, const std::string& id, SnipOutcome outcome,
                        std::optional<std::string> target) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  uint64_t count;
  {
    auto g = app.state<CoopState>().lock();
    auto it = find_it(g->data.waiting, id);
    if (it == g->data.waiting.end()) return err(kNotInCoop);
    it->outcome = outcome;
    it->outcome_at_ms = now_ms(app);
    if (target) it->target = std::move(target);
    save_coop_change(app, *root, g->data);
    // Counted under the same lock as the change, so the number told to the pages belongs to this
    // change and not to a later one.
    count = waiting_count(g->data);
  }
  notify_coop_pages(app, count, false, std::nullopt);
  return Status();
}

// Accepts a snip in either of two lists. One still waiting is archived with its files; one that is
// already archived only gets the new outcome and time, and its files stay put. In trashed or
// nowhere, it is an error and nothing is saved.
Status retire_delivered(app::App& app, const std::string& id) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  uint64_t count;
  bool moved;
  {
    auto g = app.state<CoopState>().lock();
    CoopData& d = g->data;
    u128 now = now_ms(app);
    if (auto it = find_it(d.waiting, id); it != d.waiting.end()) {
      CoopSnip s = std::move(*it);
      d.waiting.erase(it);
      s.state = SnipState::Archived;
      s.outcome = SnipOutcome::Delivered;
      s.outcome_at_ms = now;
      d.archived.push_back(std::move(s));
      move_snip_files(*root, d.archived.back(), "archive");
      moved = true;
    } else if (auto at = find_it(d.archived, id); at != d.archived.end()) {
      at->outcome = SnipOutcome::Delivered;
      at->outcome_at_ms = now;
      moved = false;
    } else {
      return err(kNotInCoop);
    }
    save_coop_change(app, *root, d);
    count = waiting_count(d);
  }
  if (moved)
    out_line("Coop: snip {} delivered via deliver-next, retired", id);
  else
    out_line(
        "Coop: snip {} delivered via deliver-next, but a concurrent eviction had already "
        "archived it \u2014 retagged Delivered in place",
        id);
  notify_coop_pages(app, count, false, std::nullopt);
  return Status();
}

// Records a capture that goes straight to the archive without ever waiting. The waiting count is
// therefore not changed by it, but the pages are told all the same, since the postmarks list has
// grown.
Result<std::string> record_postmark(app::App& app, const platform::Image& image,
                                    std::optional<std::string> source,
                                    std::optional<std::string> target, SnipOutcome outcome,
                                    CaptureMethod method) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  std::string id = new_snip_id(app);
  // The image is written before the lock is taken, so other users of the Coop do not wait for it.
  // If it fails, no record is added.
  Result<SnipImagePaths> paths = save_snip_image(*root, "archive", id, image);
  if (!paths) return err(paths.error());
  CoopSnip s = build_image_snip(id, paths->image_path, paths->thumb_path, std::move(source),
                                std::move(target), outcome, method, now_ms(app));
  // Set by hand so that the state agrees with the archive folder and the archived list.
  s.state = SnipState::Archived;
  uint64_t count;
  {
    auto g = app.state<CoopState>().lock();
    g->data.archived.push_back(std::move(s));
    save_coop_change(app, *root, g->data);
    count = waiting_count(g->data);
  }
  notify_coop_pages(app, count, false, std::nullopt);
  return id;
}

Status coop_archive(app::App& app, const std::string& id) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  uint64_t count;
  {
    auto g = app.state<CoopState>().lock();
    if (!take_waiting_by_id(g->data, id)) return err(kNotInCoop);
    // take_waiting_by_id has just put the entry at the end of archived, and the lock is still
    // held, so the last one is this snip.
    move_snip_files(*root, g->data.archived.back(), "archive");
    save_coop_change(app, *root, g->data);
    count = waiting_count(g->data);
  }
  out_line("Coop: snip {} archived", id);
  notify_coop_pages(app, count, false, std::nullopt);
  return Status();
}

// Works on waiting entries only; an archived id is answered as not found. The files go to the
// trash folder and can come back through coop_restore until the snip is incinerated.
Status coop_delete(app::App& app, const std::string& id) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  uint64_t count;
  {
    auto g = app.state<CoopState>().lock();
    CoopData& d = g->data;
    auto it = find_it(d.waiting, id);
    if (it == d.waiting.end()) return err(kNotInCoop);
    CoopSnip s = std::move(*it);
    d.waiting.erase(it);
    move_snip_files(*root, s, "trash");
    s.state = SnipState::Trashed;
    // The trash list is sorted by this time, so the snip just deleted comes first there.
    s.deleted_at_ms = now_ms(app);
    d.trashed.push_back(std::move(s));
    save_coop_change(app, *root, d);
    count = waiting_count(d);
  }
  out_line("Coop: snip {} sent to the Dead Letter Office", id);
  notify_coop_pages(app, count, false, std::nullopt);
  return Status();
}

Status coop_restore(app::App& app, const std::string& id) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  uint64_t count;
  size_t moved;
  {
    auto g = app.state<CoopState>().lock();
    CoopData& d = g->data;
    auto it = find_it(d.trashed, id);
    if (it == d.trashed.end()) return err(kNotInTrash);
    CoopSnip s = std::move(*it);
    d.trashed.erase(it);
    move_snip_files(*root, s, "active");
    s.state = SnipState::Waiting;
    // The deletion time belongs to trashed entries only. The capture time is untouched, so
    // although the record is added at the end of waiting, the sorted lists show it at its old
    // place.
    s.deleted_at_ms.reset();
    d.waiting.push_back(std::move(s));
    // Runs after the snip is back in waiting, so that it is counted too, and before the save and
    // the count, so that both include what the cap moved.
    moved = cap_waiting_rounds(*root, d);
    save_coop_change(app, *root, d);
    count = waiting_count(d);
  }
  out_line("Coop: snip {} restored from the Dead Letter Office", id);
  notify_coop_pages(app, count, false, cap_note(moved));
  return Status();
}

Result<uint64_t> incinerate_snips(app::App& app, const std::vector<std::string>& ids) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  // As a set, an id given twice counts once, and an id that is not in trashed has no effect.
  std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  auto g = app.state<CoopState>().lock();
  auto& trashed = g->data.trashed;
  uint64_t removed = 0;
  // A partition keeps the unwanted records whole at the end, where std::remove_if would leave them
  // in an unspecified state. Their paths are still needed below to remove the files. Being stable,
  // it also keeps the order of the entries that stay.
  auto keep_end = std::stable_partition(trashed.begin(), trashed.end(),
                                        [&](const CoopSnip& s) { return wanted.count(s.id) == 0; });
  for (auto it = keep_end; it != trashed.end(); ++it) {
    remove_snip_files(*root, *it, RemoveReason::Incinerate);
    ++removed;
  }
  trashed.erase(keep_end, trashed.end());
  save_coop_change(app, *root, g->data);
  out_line("Coop: incinerated {} item(s)", removed);
  return removed;
}

namespace {

// Archives the waiting entries with these ids, in the order given, under one
// lock: the files move, the index is saved once and the pages are told once.
// An id not in `waiting` (or given twice) is passed over.
std::vector<std::string> archive_in_one(CoopData& d, const fs::path& root,
                                        const std::vector<std::string>& ids) {
  // The keys are views into the caller's ids, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, size_t> at;
  at.reserve(ids.size());
  // SIZE_MAX stands for an id not yet found in waiting. One pass over the list then fills in the
  // places, which spares a search of the whole list for each id.
  for (const std::string& id : ids) at.emplace(id, SIZE_MAX);
  for (size_t i = 0; i < d.waiting.size(); ++i)
    if (auto it = at.find(d.waiting[i].id); it != at.end() && it->second == SIZE_MAX)
      it->second = i;
  std::vector<bool> taken(d.waiting.size(), false);
  std::vector<std::string> done;
  for (const std::string& id : ids) {
    auto it = at.find(id);
    // With a, b, c waiting and the ids c, a, c, x, the places are c 2 and a 0. The second c is
    // already taken and x was never found, so c and then a are archived.
    if (it == at.end() || it->second == SIZE_MAX || taken[it->second]) continue;
    taken[it->second] = true;
    // Leaves an emptied record in its slot. Nothing is erased inside this loop, so the places in
    // the map stay right.
    CoopSnip s = std::move(d.waiting[it->second]);
    s.state = SnipState::Archived;
    move_snip_files(root, s, "archive");
    done.push_back(s.id);
    d.archived.push_back(std::move(s));
  }
  if (done.empty()) return done;
  // Closes the gaps in one pass and keeps the order. In the example above b moves from slot 1 to
  // slot 0, and the list is cut to one entry.
  size_t keep = 0;
  for (size_t i = 0; i < d.waiting.size(); ++i)
    if (!taken[i]) {
      // A record already in its place is skipped, since moving it onto itself could empty its
      // strings.
      if (keep != i) d.waiting[keep] = std::move(d.waiting[i]);
      ++keep;
    }
  d.waiting.resize(keep);
  return done;
}

}  // namespace

std::vector<std::string> archive_waiting_where(app::App& app,
                                               const std::function<bool(const CoopSnip&)>& pick) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return {};
  std::vector<std::string> done;
  uint64_t count;
  {
    auto g = app.state<CoopState>().lock();
    std::vector<std::string> ids;
    // The test runs with the CoopState lock held. The ids are collected first because archiving
    // rearranges the list being walked.
    for (const CoopSnip& s : g->data.waiting)
      if (pick(s)) ids.push_back(s.id);
    done = archive_in_one(g->data, *root, ids);
    // With nothing archived there is nothing to save, and the pages are left alone.
    if (done.empty()) return done;
    save_coop_change(app, *root, g->data);
    count = waiting_count(g->data);
  }
  for (const std::string& id : done) out_line("Coop: snip {} archived", id);
  notify_coop_pages(app, count, false, std::nullopt);
  return done;
}

// Clears out the snips marked Delivered that are still waiting; those with another outcome stay.
uint64_t coop_sweep(app::App& app) {
  uint64_t n = archive_waiting_where(app, [](const CoopSnip& s) {
                 return s.outcome == SnipOutcome::Delivered;
               }).size();
  if (n > 0) out_line("Coop: broom swept {} delivered snip(s) to the archive", n);
  return n;
}

uint64_t coop_archive_many(app::App& app, const std::vector<std::string>& ids) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return 0;
  std::vector<std::string> done;
  uint64_t count;
  {
    auto g = app.state<CoopState>().lock();
    done = archive_in_one(g->data, *root, ids);
    if (done.empty()) return 0;
    save_coop_change(app, *root, g->data);
    count = waiting_count(g->data);
  }
  for (const std::string& id : done) out_line("Coop: snip {} archived", id);
  notify_coop_pages(app, count, false, std::nullopt);
  // May be less than the number of ids given, since unknown and repeated ids are passed over.
  return done.size();
}

}  // namespace tarvo::coop
