/*
 * Answers questions about a single Coop entry by its id. Most go through one lookup that searches
 * the chosen lists under the CoopState lock and copies out just the part asked for. Paths take a
 * second step after the lock is released, where the stored path is checked against the Coop folder
 * and the disk. One function changes the lists instead, and relies on its caller's lock.
 */
#include "coop/lookups.h"

#include <algorithm>

#include "coop/index_file.h"
#include "coop/snip_files.h"

namespace tarvo::coop {
namespace {

template <class List>
const CoopSnip* find_in(const List& list, const std::string& id) {
  for (const CoopSnip& s : list)
    if (s.id == id) return &s;
  return nullptr;
}

// Single bits, so that a caller can join several lists with |.
enum Lists { kWaiting = 1, kArchived = 2, kTrashed = 4 };

// Copies what `pick` takes from the first entry with the id, under the lock.
template <class F>
auto lookup(app::App& app, const std::string& id, int lists, F pick)
    -> std::optional<decltype(pick(std::declval<const CoopSnip&>()))> {
  auto g = app.state<CoopState>().lock();
  const CoopData& d = g->data;
  const CoopSnip* s = nullptr;
  // The search order is fixed, whatever the order of the flags: an id found in waiting hides the
  // same id in archived or trashed.
  if (!s && (lists & kWaiting)) s = find_in(d.waiting, id);
  if (!s && (lists & kArchived)) s = find_in(d.archived, id);
  if (!s && (lists & kTrashed)) s = find_in(d.trashed, id);
  if (!s) return std::nullopt;
  return pick(*s);
}

// The state travels with the path because the search for a moved file needs it once the record is
// out of reach.
struct StoredPath {
  std::optional<std::string> path;
  SnipState state;
};

// Copies the path under the lock, then checks it against the Coop folder.
std::optional<std::string> path_lookup(app::App& app, const std::string& id, int lists,
                                       std::optional<std::string> CoopSnip::*field) {
  auto found = lookup(app, id, lists, [field](const CoopSnip& s) {
    return StoredPath{s.*field, s.state};
  });
  if (!found || !found->path) return std::nullopt;
  return usable_snip_path(app, *found->path, found->state);
}

}  // namespace

std::optional<std::string> usable_snip_path(app::App& app, const std::string& stored,
                                            SnipState state) {
  Result<fs::path> root = coop_root(app);
  if (!root) return std::nullopt;
  if (confined(*root, stored)) {
    std::error_code ec;
    // A symbolic link is refused outright, not looked for elsewhere. A missing file is no link, so
    // its path is still answered and the caller meets the failure on opening it.
    if (fs::is_symlink(fs::symlink_status(stored, ec))) return std::nullopt;
    return stored;
  }
  std::optional<fs::path> at = locate_snip_file(*root, stored, state);
  if (!at) return std::nullopt;
  // The path as found, byte for byte: a folder name that is not UTF-8 must
  // still open.
  return at->string();
}

std::optional<DeliveryInfo> snip_delivery_info(app::App& app, const std::string& id) {
  return lookup(app, id, kWaiting, [](const CoopSnip& s) {
    return DeliveryInfo{s.source, s.method, s.variant && *s.variant == "edited"};
  });
}

std::optional<std::string> snip_target(app::App& app, const std::string& id) {
  auto t = lookup(app, id, kWaiting, [](const CoopSnip& s) { return s.target; });
  // The lookup gives an optional inside an optional: no such entry, or an entry without a target.
  // Both become none here.
  return t ? *t : std::nullopt;
}

std::optional<std::string> snip_text_path(app::App& app, const std::string& id) {
  return path_lookup(app, id, kWaiting, &CoopSnip::text_path);
}

std::optional<std::string> snip_image_path(app::App& app, const std::string& id) {
  return path_lookup(app, id, kWaiting, &CoopSnip::image_path);
}

std::optional<SnipKind> snip_kind(app::App& app, const std::string& id) {
  return lookup(app, id, kWaiting, [](const CoopSnip& s) { return s.kind; });
}

std::optional<std::string> thumb_path_for(app::App& app, const std::string& id) {
  return path_lookup(app, id, kWaiting | kArchived | kTrashed, &CoopSnip::thumb_path);
}

std::optional<CoopSnip> find_postmark(app::App& app, const std::string& id) {
  return lookup(app, id, kWaiting | kArchived, [](const CoopSnip& s) { return s; });
}

std::optional<std::string> pen_edit_source(app::App& app, const std::string& id) {
  return path_lookup(app, id, kWaiting | kArchived, &CoopSnip::image_path);
}

std::optional<CoopSnip> find_next_waiting(app::App& app) {
  auto g = app.state<CoopState>().lock();
  // First in stored order, which need not be the oldest or newest capture.
  for (const CoopSnip& s : g->data.waiting)
    if (s.state == SnipState::Waiting) return s;
  return std::nullopt;
}

bool take_waiting_by_id(CoopData& d, const std::string& id) {
  auto it = std::find_if(d.waiting.begin(), d.waiting.end(),
                         [&](const CoopSnip& s) { return s.id == id; });
  if (it == d.waiting.end()) return false;
  // The record is moved out before its slot is erased, and added at the very end, where
  // coop_archive picks it up again as the last archived entry.
  CoopSnip s = std::move(*it);
  d.waiting.erase(it);
  s.state = SnipState::Archived;
  d.archived.push_back(std::move(s));
  return true;
}

}  // namespace tarvo::coop
