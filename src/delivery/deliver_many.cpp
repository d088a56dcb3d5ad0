#include "delivery/deliver_many.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "capture/snip_flags.h"
#include "delivery/redeliver.h"
#include "perch/session.h"
#include "util/log.h"

namespace tarvo::delivery {
namespace {

struct Batch {
  std::vector<std::string> ids;
  std::function<void(Result<uint64_t>)> done;
  ManyPlan plan;
  size_t next = 0;
  uint64_t count = 0;
  uint64_t generation = 0;  // the snip generation the focus was last given at
  bool paused = false;
};

// Main thread only: the batch running and those asked for after it.
struct Runner {
  std::deque<std::unique_ptr<Batch>> queue;
};
Runner& runner() {
  static Runner r;
  return r;
}

void step(app::App& app);
void begin_front(app::App& app);

// The next step after ms, on the main thread.
void step_after(app::App& app, uint64_t ms) {
  app::App* a = &app;
  app.clock().after(ms, [a] { a->host().post([a] { step(*a); }); });
}

// A snip holds the screen, the keyboard and the clipboard: no round now.
bool snip_on_screen() {
  capture::SnipFlags& f = capture::snip_flags();
  return f.snipping.load() || f.overlay_shown.load();
}

// The front batch is over: its answer, then the next batch.
void finish_front(app::App& app, Result<uint64_t> answer) {
  Runner& r = runner();
  std::unique_ptr<Batch> b = std::move(r.queue.front());
  r.queue.pop_front();
  if (answer) {
    end_deliver_many(app, b->plan, b->count);
    out_line("Tarvo coop_deliver_many: {} of {} delivered", b->count, b->ids.size());
  }
  b->done(std::move(answer));
  if (!r.queue.empty()) begin_front(app);
}

void begin_front(app::App& app) {
  Batch& b = *runner().queue.front();
  perch::touch_session(app);
  if (b.ids.empty()) {
    finish_front(app, uint64_t(0));
    return;
  }
  Result<ManyPlan> plan = prepare_deliver_many(app, b.ids);
  if (!plan) {
    finish_front(app, err(plan.error()));
    return;
  }
  b.plan = std::move(*plan);
  b.generation = capture::snip_flags().generation.load();
  step_after(app, kPastePauseMs);
}

void step(app::App& app) {
  Runner& r = runner();
  if (r.queue.empty()) return;
  Batch& b = *r.queue.front();
  if (snip_on_screen()) {
    if (!b.paused) out_line("Tarvo coop_deliver_many: paused for a snip after {} rounds", b.count);
    b.paused = true;
    step_after(app, kBatchPauseCheckMs);
    return;
  }
  // A snip came and went since the last round: its delivery took the focus
  // (and the clipboard). The target gets it back before the batch goes on.
  uint64_t generation = capture::snip_flags().generation.load();
  if (b.paused || generation != b.generation) {
    b.paused = false;
    b.generation = generation;
    if (Status s = refocus_deliver_many(app, b.plan); !s) {
      err_line("Tarvo coop_deliver_many: stopped after {} rounds: {}", b.count, s.error());
      finish_front(app, b.count);
      return;
    }
    step_after(app, kPastePauseMs);
    return;
  }
  // Skipped rounds take no time of their own: on to the next at once.
  while (b.next < b.ids.size()) {
    RoundResult round = deliver_many_round(app, b.plan, b.ids[b.next++]);
    if (round == RoundResult::Skipped) continue;
    if (round == RoundResult::Stop) break;
    ++b.count;
    out_line("Tarvo coop_deliver_many: round {} delivered, {} to go", b.count,
             b.ids.size() - b.next);
    if (b.next < b.ids.size()) {
      step_after(app, kRoundGapMs);
      return;
    }
    break;
  }
  finish_front(app, b.count);
}

}  // namespace

void start_deliver_many(app::App& app, std::vector<std::string> ids,
                        std::function<void(Result<uint64_t>)> done) {
  auto b = std::make_unique<Batch>();
  b->done = std::move(done);
  Runner& r = runner();
  // The pages stay live during a batch: a second click on Deliver asks for
  // rounds a batch already holds, which would land twice.
  for (std::string& id : ids) {
    bool held = false;
    for (const auto& other : r.queue)
      held = held || std::find(other->ids.begin(), other->ids.end(), id) != other->ids.end();
    if (!held) b->ids.push_back(std::move(id));
  }
  r.queue.push_back(std::move(b));
  if (r.queue.size() == 1) begin_front(app);
}

BatchProgress deliver_many_progress() {
  Runner& r = runner();
  if (r.queue.empty()) return {};
  const Batch& b = *r.queue.front();
  return {b.count, uint64_t(b.ids.size() - b.next), b.paused};
}

}  // namespace tarvo::delivery
