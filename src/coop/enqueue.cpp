/*
 * Turns a capture into a stored Coop entry. Each enqueue function writes the entry's files first,
 * without the lock, then builds the record and passes it to put_and_save. That inserts it under
 * the CoopState lock, lets the hub draw it with the lock released, and locks again to save the
 * index. If that save fails, the entry and its files are removed again and the caller gets an
 * error. On success the pages are told the new waiting count and how many older rounds the cap
 * moved on.
 */
#include "coop/enqueue.h"

#include <algorithm>

#include "coop/file_io.h"
#include "coop/index_file.h"
#include "coop/notify.h"
#include "coop/snip_files.h"
#include "perch/save_failures.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarvo::coop {
namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx, and the mask keeps those top
// two bits. For "é" (C3 A9), C3 gives C0 and starts a character, while A9 gives 80 and continues
// it.
bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Prints the failure, tells the user once and answers it.
template <class... A>
Error fail(app::App& app, fmt::format_string<A...> f, A&&... a) {
  std::string line = fmt::format(f, std::forward<A>(a)...);
  write_err_line(line);
  perch::note_save_failed(app, perch::SaveKind::Snip);
  return err(std::move(line));
}

// Answers a pointer into the list itself, or null. Use it only under the lock, and not after an
// erase or after the archived vector has grown.
template <class List>
CoopSnip* find_in(List& list, const std::string& id) {
  for (CoopSnip& s : list)
    if (s.id == id) return &s;
  return nullptr;
}

// What put_and_save learned under the lock, so that its caller can log and notify after the lock
// is released.
struct Changed {
  uint64_t waiting = 0;
  size_t moved = 0;
  Status saved;
};

// Removes the entry and hands it over, keeping the order of the rest; none when the id is not in
// the list.
template <class List>
std::optional<CoopSnip> take_out(List& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const CoopSnip& s) { return s.id == id; });
  if (it == list.end()) return std::nullopt;
  CoopSnip s = std::move(*it);
  list.erase(it);
  return s;
}

// Saves the index after new entries went in (`written_at_put`: the data's
// save count then). When it cannot be written they are taken out again with
// their files: a restart would not find them, so they must not be shown as
// kept. A save made meanwhile wrote them already: they stay. Other changes
// stay for the next save.
Status save_or_take_back(const fs::path& root, CoopData& d, std::initializer_list<std::string> ids,
                         uint64_t written_at_put) {
  Status saved = write_coop_index(root, d);
  if (saved) return saved;
  // A changed count means another thread saved between the two locked sections. With 5 at the put
  // and 6 now, the index on disk already names these entries, so the answer is success although
  // this write failed.
  if (d.saves.written != written_at_put) return Status();
  for (const std::string& id : ids) {
    // A new entry may be in either list: the cap can already have moved it on, and a pen original
    // goes straight to `archived`. An id found in neither, such as an original whose image was not
    // saved, is passed over.
    std::optional<CoopSnip> s = take_out(d.waiting, id);
    if (!s) s = take_out(d.archived, id);
    if (s) remove_snip_files(root, *s, RemoveReason::Incinerate);
  }
  return saved;
}

// Puts the new entries in (`put`, which answers how many the waiting cap
// moved), hands the new snip to the hub and then
// saves the index: the hub draws the tile while the index is written. A
// save that fails takes the entries back (`undo` restores what `put` changed
// beside them) and the hub is told at once, so its tile goes again; one
// another thread saved in the meantime wrote them, and they stay.
template <class Put, class Undo>
Changed put_and_save(app::App& app, const fs::path& root, std::initializer_list<std::string> ids,
                     Arrival arrival, Put&& put, Undo&& undo) {
  // `put` and `undo` both run with the lock held, so they must not take it themselves.
  Changed c;
  uint64_t written_at_put;
  {
    auto g = app.state<CoopState>().lock();
    c.moved = put(g->data);
    written_at_put = g->data.saves.written;
  }
  // The lock is free during this call, so other threads can change or save the data before the
  // next block takes it again. That gap is why the save count is compared.
  bool handed = hand_arrival_to_hub(app, arrival);
  {
    auto g = app.state<CoopState>().lock();
    c.saved = save_or_take_back(root, g->data, ids, written_at_put);
    // Runs in the same locked section as the take-back, so no other thread sees the new entry gone
    // but its side effects still there. When another thread's save kept the entry, `saved` is a
    // success and nothing is undone.
    if (!c.saved) undo(g->data);
    c.waiting = waiting_count(g->data);
  }
  if (!c.saved && handed) notify_coop_pages(app, c.waiting, false, std::nullopt);
  return c;
}

// For puts that touch no older entry apart from the cap's moves. Those moves are not reversed when
// the save fails.
constexpr auto kNothingToUndo = [](CoopData&) {};

}  // namespace

// Counts the bytes that start a character: "aé€" is 6 bytes and gives 3. The count is right only
// for valid UTF-8.
size_t char_length(const std::string& text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
}

std::string text_preview(const std::string& text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (continuation(text[i])) continue;
    // Reached at the first byte of character 121, so the cut cannot split a character. A text of
    // exactly 120 characters leaves the loop and comes back whole, without the ellipsis.
    if (chars == kPreviewChars) return text.substr(0, i) + "\u2026";
    ++chars;
  }
  return text;
}

std::optional<std::string> cap_note(size_t moved) {
  if (moved == 0) return std::nullopt;
  if (moved == 1) return std::string("1 older round moved to Postmarks");
  return fmt::format("{} older rounds moved to Postmarks", moved);
}

// Looks in `waiting` and `archived` but not in `trashed`, and answers false when the entry is
// gone. A second edit of the same entry overwrites `pair_id`, so the original points at its latest
// edit.
bool retag_pen_original(CoopData& d, const std::string& stored_id, const std::string& new_id) {
  CoopSnip* s = find_in(d.waiting, stored_id);
  if (!s) s = find_in(d.archived, stored_id);
  if (!s) return false;
  s->variant = "original";
  s->pair_id = new_id;
  return true;
}

// Moves the oldest delivered entries to `archived` until eight are left. With nine waiting, the
// front one undeliverable and the second delivered, the second moves and the front one stays.
size_t cap_waiting_rounds(const fs::path& coop_folder, CoopData& d) {
  if (d.waiting.size() <= kWaitingCap) return 0;
  size_t first_moved = d.archived.size();
  size_t moved = 0;
  while (d.waiting.size() > kWaitingCap) {
    auto it = std::find_if(d.waiting.begin(), d.waiting.end(),
                           [](const CoopSnip& s) { return s.outcome == SnipOutcome::Delivered; });
    // Only delivered entries may leave, so without one the queue stays over the cap; without this
    // break the loop would not end.
    if (it == d.waiting.end()) break;
    CoopSnip s = std::move(*it);
    d.waiting.erase(it);
    s.state = SnipState::Archived;
    d.archived.push_back(std::move(s));
    ++moved;
  }
  // The moved records sit at the end of `archived`: with 5 there before and 2 moved, these are
  // indexes 5 and 6. Their files follow once the lists are settled.
  for (size_t i = first_moved; i < d.archived.size(); ++i)
    move_snip_files(coop_folder, d.archived[i], "archive");
  return moved;
}

Status enqueue_snip(app::App& app, const platform::Image& image, std::optional<std::string> source,
                    std::optional<std::string> target, SnipOutcome outcome, CaptureMethod method) {
  Result<fs::path> root = coop_dirs(app);
  if (!root)
    return fail(app, "Coop: can't prepare storage, snip left on clipboard only: {}", root.error());
  std::string id = new_snip_id(app);
  // The files are written before the record exists, so a failure here leaves the lists untouched.
  Result<SnipImagePaths> paths = save_snip_image(*root, "active", id, image);
  if (!paths)
    return fail(app, "Coop: failed to save snip image, left on clipboard only: {}", paths.error());
  CoopSnip snip = build_image_snip(id, paths->image_path, paths->thumb_path, std::move(source),
                                   std::move(target), outcome, method, now_ms(app));
  Changed c = put_and_save(
      app, *root, {id}, Arrival{id, std::move(paths->thumb_png)},
      [&](CoopData& d) {
        // Moves the record out of the local variable, so `put` may run only once.
        d.waiting.push_back(std::move(snip));
        return cap_waiting_rounds(*root, d);
      },
      kNothingToUndo);
  if (!c.saved)
    return fail(app, "Coop: the index was not saved, snip left on clipboard only: {}",
                c.saved.error());
  // Reached only when the index names the entry, written by this save or by another thread's.
  perch::note_save_succeeded(perch::SaveKind::Snip);
  out_line("Coop: snip enqueued, {} waiting", c.waiting);
  notify_coop_pages(app, c.waiting, outcome != SnipOutcome::Delivered, cap_note(c.moved));
  return Status();
}

Status enqueue_text(app::App& app, const std::string& raw, std::optional<std::string> source) {
  Result<fs::path> root = coop_dirs(app);
  if (!root)
    return fail(app, "Coop: can't prepare storage, text left on clipboard only: {}", root.error());
  // Repaired before anything is derived from it, so the file, the preview and the character count
  // all describe the same text.
  std::string text = utf8::repaired(raw);
  std::string id = new_snip_id(app);
  fs::path file = *root / "active" / (id + ".txt");
  if (Status w = write_snip_file(*root, "active", id + ".txt", text); !w)
    return fail(app, "Coop: failed to save captured text, left on clipboard only: {}", w.error());
  CoopSnip s;
  s.id = id;
  s.kind = SnipKind::Text;
  s.text_path = path_text(file);
  s.text_preview = text_preview(text);
  // Clamped because the field has 32 bits: 4294967296 characters would wrap to 0, and are stored
  // as 4294967295.
  s.char_count = uint32_t(std::min<size_t>(char_length(text), UINT32_MAX));
  s.source = std::move(source);
  s.timestamp_ms = now_ms(app);
  s.state = SnipState::Waiting;
  // The cap moves only Delivered entries, so captured text stays in `waiting` however long the
  // queue grows.
  s.outcome = SnipOutcome::Gathered;
  s.method = CaptureMethod::Text;
  Changed c = put_and_save(
      app, *root, {id}, Arrival{id, ""},
      [&](CoopData& d) {
        d.waiting.push_back(std::move(s));
        return cap_waiting_rounds(*root, d);
      },
      kNothingToUndo);
  if (!c.saved)
    return fail(app, "Coop: the index was not saved, text left on clipboard only: {}",
                c.saved.error());
  perch::note_save_succeeded(perch::SaveKind::Snip);
  out_line("Coop: text enqueued, {} waiting", c.waiting);
  notify_coop_pages(app, c.waiting, true, cap_note(c.moved));
  return Status();
}

Status enqueue_pen_pair(app::App& app, const platform::Image& marked,
                        const platform::Image& original, std::optional<std::string> source,
                        std::optional<std::string> target, SnipOutcome outcome,
                        CaptureMethod method) {
  Result<fs::path> root = coop_dirs(app);
  if (!root)
    return fail(app, "Coop: can't prepare storage, snip left on clipboard only: {}", root.error());
  // Both ids are made up front because each record names the other as its pair.
  std::string marked_id = new_snip_id(app);
  std::string original_id = new_snip_id(app);
  Result<SnipImagePaths> mp = save_snip_image(*root, "active", marked_id, marked);
  if (!mp)
    return fail(app, "Coop: failed to save edited snip, left on clipboard only: {}", mp.error());
  // `source` and `target` are copied here, as the original's record below still needs them and
  // takes them by move.
  CoopSnip edited = build_image_snip(marked_id, mp->image_path, mp->thumb_path, source, target,
                                     outcome, method, now_ms(app));
  edited.variant = "edited";
  edited.pair_id = original_id;

  std::optional<CoopSnip> orig;
  Result<SnipImagePaths> op = save_snip_image(*root, "archive", original_id, original);
  // Only printed, without fail(): the marked copy is still stored, and `orig` stays empty so that
  // no record is added for the original.
  if (!op) {
    err_line("Coop: failed to archive the pen original (edited copy kept): {}", op.error());
  } else {
    orig = build_image_snip(original_id, op->image_path, op->thumb_path, std::move(source),
                            std::move(target), outcome, method, now_ms(app));
    orig->state = SnipState::Archived;
    orig->variant = "original";
    orig->pair_id = marked_id;
  }
  Changed c = put_and_save(
      app, *root, {marked_id, original_id}, Arrival{marked_id, std::move(mp->thumb_png)},
      [&](CoopData& d) {
        d.waiting.push_back(std::move(edited));
        size_t moved = cap_waiting_rounds(*root, d);
        if (orig) d.archived.push_back(std::move(*orig));
        return moved;
      },
      kNothingToUndo);
  if (!c.saved)
    return fail(app, "Coop: the index was not saved, snip left on clipboard only: {}",
                c.saved.error());
  perch::note_save_succeeded(perch::SaveKind::Snip);
  out_line("Coop: pen pair enqueued, {} waiting", c.waiting);
  notify_coop_pages(app, c.waiting, outcome != SnipOutcome::Delivered, cap_note(c.moved));
  return Status();
}

Result<std::string> enqueue_pen_edit(app::App& app, const platform::Image& marked,
                                     const std::string& stored_id, SnipOutcome outcome) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return fail(app, "Coop: can't prepare storage: {}", root.error());
  std::optional<std::string> source;
  CaptureMethod method;
  {
    // Checks that the entry exists and copies what the edit inherits. The pointer must not be used
    // once this block ends, because the lock is released while the image is written.
    auto g = app.state<CoopState>().lock();
    CoopSnip* s = find_in(g->data.waiting, stored_id);
    if (!s) s = find_in(g->data.archived, stored_id);
    // A plain error without fail(), since no save was attempted and the user needs no save
    // warning.
    if (!s) return err("snip not found in the Coop");
    source = s->source;
    method = s->method;
  }
  std::string id = new_snip_id(app);
  Result<SnipImagePaths> paths = save_snip_image(*root, "active", id, marked);
  if (!paths) return fail(app, "Coop: failed to save the pen edit: {}", paths.error());
  CoopSnip s = build_image_snip(id, paths->image_path, paths->thumb_path, std::move(source),
                                std::nullopt, outcome, method, now_ms(app));
  s.variant = "edited";
  s.pair_id = stored_id;
  // Searches afresh on each call: between the put and the undo the original may have moved to
  // `archived`, by the cap or by another thread.
  auto stored = [&](CoopData& d) -> CoopSnip* {
    CoopSnip* o = find_in(d.waiting, stored_id);
    return o ? o : find_in(d.archived, stored_id);
  };
  // The original's pair fields as they were, for a save that fails.
  std::optional<std::string> variant, pair_id;
  bool retagged = false;
  Changed c = put_and_save(
      app, *root, {id}, Arrival{id, std::move(paths->thumb_png)},
      [&](CoopData& d) {
        // The old pair fields must be copied before retag_pen_original overwrites them. If the
        // original has gone since the first check, `retagged` stays false and the edit is stored
        // all the same.
        if (CoopSnip* o = stored(d)) {
          variant = o->variant;
          pair_id = o->pair_id;
          retagged = true;
        }
        d.waiting.push_back(std::move(s));
        retag_pen_original(d, stored_id, id);
        return cap_waiting_rounds(*root, d);
      },
      [&](CoopData& d) {
        // Without the `retagged` test, an original that was missing at the put but is back now
        // would have its pair fields cleared.
        if (CoopSnip* o = stored(d); o && retagged) {
          o->variant = variant;
          o->pair_id = pair_id;
        }
      });
  if (!c.saved) return fail(app, "Coop: the index was not saved: {}", c.saved.error());
  perch::note_save_succeeded(perch::SaveKind::Snip);
  out_line("Coop: pen edit of {} enqueued as {}", stored_id, id);
  notify_coop_pages(app, c.waiting, outcome != SnipOutcome::Delivered, cap_note(c.moved));
  return id;
}

}  // namespace tarvo::coop
