#include "coop/lists.h"

#include <algorithm>

#include "coop/index_file.h"

namespace tarvo::coop {
namespace {

void newest_first(std::vector<CoopSnip>& v) {
  std::stable_sort(v.begin(), v.end(), [](const CoopSnip& a, const CoopSnip& b) {
    return a.timestamp_ms > b.timestamp_ms;
  });
}

}  // namespace

std::vector<CoopSnip> coop_list(app::App& app) {
  auto g = app.state<CoopState>().lock();
  std::vector<CoopSnip> v(g->data.waiting.begin(), g->data.waiting.end());
  newest_first(v);
  return v;
}

std::vector<CoopSnip> postmarks_list(app::App& app) {
  auto g = app.state<CoopState>().lock();
  std::vector<CoopSnip> v(g->data.waiting.begin(), g->data.waiting.end());
  v.insert(v.end(), g->data.archived.begin(), g->data.archived.end());
  newest_first(v);
  return v;
}

std::vector<CoopSnip> coop_list_trash(app::App& app) {
  auto g = app.state<CoopState>().lock();
  std::vector<CoopSnip> v = g->data.trashed;
  std::stable_sort(v.begin(), v.end(), [](const CoopSnip& a, const CoopSnip& b) {
    if (a.deleted_at_ms.has_value() != b.deleted_at_ms.has_value())
      return a.deleted_at_ms.has_value();
    return a.deleted_at_ms && *a.deleted_at_ms > *b.deleted_at_ms;
  });
  return v;
}

std::string snips_json(const std::vector<CoopSnip>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_snip_json(out, list[i]);
  }
  out += ']';
  return out;
}

}  // namespace tarvo::coop
