#include "coop/lists.h"

#include <algorithm>

#include "coop/index_file.h"

namespace tarvo::coop {
namespace {

using Refs = std::vector<const CoopSnip*>;

// The lists are put in order as pointers: the records are neither copied nor
// moved while the lock is held, only written out.
void newest_first(Refs& v) {
  std::stable_sort(v.begin(), v.end(), [](const CoopSnip* a, const CoopSnip* b) {
    return a->timestamp_ms > b->timestamp_ms;
  });
}

void newest_deletion_first(Refs& v) {
  std::stable_sort(v.begin(), v.end(), [](const CoopSnip* a, const CoopSnip* b) {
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
  out.reserve(refs.size() * 400 + 2);
  out += '[';
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i) out += ',';
    append_snip_json(out, *refs[i]);
  }
  out += ']';
  return out;
}

}  // namespace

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

std::string snips_json(const std::vector<CoopSnip>& list) {
  Refs refs;
  refs.reserve(list.size());
  add_refs(refs, list);
  return json_of(refs);
}

}  // namespace tarvo::coop
