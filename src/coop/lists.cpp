/*
 * Turns the Coop's records into the ordered lists that the pages read, as JSON or as copies. A
 * locking function gathers pointers into the lists, sorts them and finishes its answer before the
 * lock goes, because the pointers hold good only while the lists stay unchanged. The answers to a
 * page that already holds a version also read and update marks kept beside the records in
 * CoopState, one set for each of the two lists served that way.
 */
#include "coop/lists.h"

#include <fmt/format.h>

#include <algorithm>

#include "coop/index_file.h"
#include "util/base64.h"
#include "util/quote.h"

namespace tarvo::coop {
namespace {

using Refs = std::vector<const CoopSnip*>;

// The lists are put in order as pointers: the records are neither copied nor
// moved while the lock is held, only written out.
void newest_first(Refs& v) {
  // Stable, so records captured in the same millisecond keep their stored order and do not swap
  // places between reads.
  std::stable_sort(v.begin(), v.end(), [](const CoopSnip* a, const CoopSnip* b) {
    return a->timestamp_ms > b->timestamp_ms;
  });
}

void newest_deletion_first(Refs& v) {
  std::stable_sort(v.begin(), v.end(), [](const CoopSnip* a, const CoopSnip* b) {
    // A record with a deletion time goes before one without; two without compare as equal and keep
    // their stored order. Times 5, none, 9 come out as 9, 5, none.
    if (a->deleted_at_ms.has_value() != b->deleted_at_ms.has_value())
      return a->deleted_at_ms.has_value();
    return a->deleted_at_ms && *a->deleted_at_ms > *b->deleted_at_ms;
  });
}

template <class List>
void add_refs(Refs& v, const List& list) {
  for (const CoopSnip& s : list) v.push_back(&s);
}

Refs waiting_refs(const CoopData& d) {
  Refs v;
  v.reserve(d.waiting.size());
  add_refs(v, d.waiting);
  newest_first(v);
  return v;
}

Refs postmark_refs(const CoopData& d) {
  Refs v;
  v.reserve(d.waiting.size() + d.archived.size());
  add_refs(v, d.waiting);
  add_refs(v, d.archived);
  newest_first(v);
  return v;
}

Refs trash_refs(const CoopData& d) {
  Refs v;
  v.reserve(d.trashed.size());
  add_refs(v, d.trashed);
  newest_deletion_first(v);
  return v;
}

std::vector<CoopSnip> copies(const Refs& refs) {
  std::vector<CoopSnip> out;
  out.reserve(refs.size());
  for (const CoopSnip* s : refs) out.push_back(*s);
  return out;
}

std::string json_of(const Refs& refs) {
  std::string out;
  // 400 bytes a record is only a guess that saves regrowth; longer records still fit.
  out.reserve(refs.size() * 400 + 2);
  out += '[';
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i) out += ',';
    append_snip_json(out, *refs[i]);
  }
  out += ']';
  return out;
}

// Every id in order, the list's version, and the records changed after the
// version `since` the page holds (all of them for 0, or for a version this
// host never gave); `extra` is appended inside the object.
std::string since_json(const Refs& refs, ListMarks& marks, uint64_t since, std::string_view extra) {
  // A page holding 12 while the marks stand at 3 cannot be answered with a difference, so it gets
  // every record.
  if (since > marks.version) since = 0;
  // Taken up at the end only if some record changed. At version 7 a changed record is marked 8 and
  // the answer says 8; a page asking again with 8 is not sent it twice.
  const uint64_t next = marks.version + 1;
  const uint64_t read = ++marks.reads;
  bool any = false;
  std::string ids;
  std::string changed;
  ids.reserve(refs.size() * 24 + 2);
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i) ids += ',';
    append_quoted(ids, refs[i]->id, Quoting::Json);
    // A record's revision changes exactly when a field the page draws can.
    SnipFingerprint rev = fingerprint_of(*refs[i]);
    auto [it, fresh] = marks.held.try_emplace(refs[i]->id);
    ListMarks::Held& h = it->second;
    // An id not held before counts as changed, so a new record is sent even to a page that is up
    // to date.
    if (fresh || h.revision != rev) {
      h.revision = rev;
      h.changed_at = next;
      any = true;
    }
    h.seen_in = read;
    if (since != 0 && h.changed_at <= since) continue;
    if (!changed.empty()) changed += ',';
    append_snip_json(changed, *refs[i]);
  }
  // Marks not stamped by this read belong to ids that left the list. Dropping them makes an id
  // that returns count as new. A removal alone does not raise the version: the page sees it from
  // the ids, which are sent in full.
  std::erase_if(marks.held, [&](const auto& e) { return e.second.seen_in != read; });
  if (any) marks.version = next;
  // The extra text lands right after the closing bracket, so it must be empty or begin with its
  // own comma.
  return fmt::format("{{\"version\":{},\"ids\":[{}],\"changed\":[{}]{}}}", marks.version, ids,
                     changed, extra);
}

Refs round_refs(const CoopData& d) {
  Refs v = waiting_refs(d);
  std::erase_if(v, [](const CoopSnip* s) {
    return s->outcome != SnipOutcome::Gathered && s->outcome != SnipOutcome::Undeliverable;
  });
  // Reversing also turns ties round: two rounds of the same millisecond come out in the opposite
  // of their stored order.
  std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

std::string coop_list_since_json(app::App& app, uint64_t since) {
  auto g = app.state<CoopState>().lock();
  const CoopData& d = g->data;
  return since_json(
      waiting_refs(d), g->coop_marks, since,
      fmt::format(",\"trash\":{},\"archived\":{}", d.trashed.size(), d.archived.size()));
}

std::optional<std::string> coop_arrival_json(app::App& app, const std::string& id,
                                             std::string_view thumb_png) {
  std::string out;
  {
    auto g = app.state<CoopState>().lock();
    Refs refs = waiting_refs(g->data);
    auto it =
        std::find_if(refs.begin(), refs.end(), [&](const CoopSnip* s) { return s->id == id; });
    if (it == refs.end()) return std::nullopt;
    // The place counts from 0, so a snip newer than the rest is at 0.
    out = fmt::format("{{\"at\":{},\"record\":", it - refs.begin());
    append_snip_json(out, **it);
  }
  // The thumbnail is encoded after the lock is released, since it needs nothing from the lists.
  if (!thumb_png.empty()) {
    out += ",\"thumb\":\"data:image/png;base64,";
    out += base64(thumb_png);
    out += '"';
  }
  out += '}';
  return out;
}

std::string postmarks_list_since_json(app::App& app, uint64_t since) {
  auto g = app.state<CoopState>().lock();
  return since_json(postmark_refs(g->data), g->postmark_marks, since, "");
}

std::string coop_rounds_json(app::App& app, bool with_rounds) {
  auto g = app.state<CoopState>().lock();
  Refs rounds = round_refs(g->data);
  if (!with_rounds) return fmt::format("{{\"count\":{}}}", rounds.size());
  return fmt::format("{{\"count\":{},\"rounds\":{}}}", rounds.size(), json_of(rounds));
}

std::vector<CoopSnip> coop_list(app::App& app) {
  auto g = app.state<CoopState>().lock();
  return copies(waiting_refs(g->data));
}

std::vector<CoopSnip> postmarks_list(app::App& app) {
  auto g = app.state<CoopState>().lock();
  return copies(postmark_refs(g->data));
}

std::vector<CoopSnip> coop_list_trash(app::App& app) {
  auto g = app.state<CoopState>().lock();
  return copies(trash_refs(g->data));
}

std::string coop_list_json(app::App& app) {
  auto g = app.state<CoopState>().lock();
  return json_of(waiting_refs(g->data));
}

std::string postmarks_list_json(app::App& app) {
  auto g = app.state<CoopState>().lock();
  return json_of(postmark_refs(g->data));
}

std::string coop_list_trash_json(app::App& app) {
  auto g = app.state<CoopState>().lock();
  return json_of(trash_refs(g->data));
}

// Takes no lock and does not sort: the records are the caller's own and keep the order given.
std::string snips_json(const std::vector<CoopSnip>& list) {
  Refs refs;
  refs.reserve(list.size());
  add_refs(refs, list);
  return json_of(refs);
}

}  // namespace tarvo::coop
