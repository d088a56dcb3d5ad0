#include "delivery/deliver_many.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "capture/snip_flags.h"
#include "coop/enqueue.h"
#include "delivery/deliver_many_pump.h"
#include "delivery/redeliver.h"
#include "delivery_world.h"
#include "perch/session_state.h"
#include "settings/foreground.h"

namespace tarvo::delivery {
namespace {

using coop::CaptureMethod;
using coop::SnipOutcome;
using namespace testing;

struct BatchWorld : DeliveryWorld {
  BatchWorld() {
    app.manage<perch::SessionState>(perch::SessionState{});
    capture::reset_snip_flags();
  }
  ~BatchWorld() {
    settings::reset_last_foreign_window();
    capture::reset_snip_flags();
  }
  std::vector<std::string> add_images(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      fake.clock.advance(5);  // ids come from the clock
      EXPECT_TRUE(coop::enqueue_snip(app, image(3, 2), "slack.exe", "notes.exe",
                                     SnipOutcome::Undeliverable, CaptureMethod::Fast));
      ids.push_back(coop().waiting.back().id);
    }
    return ids;
  }
  size_t pastes() { return fake.log.count("input: V down"); }
  size_t delivered() {
    size_t n = 0;
    for (const auto& s : coop().waiting) n += s.outcome == SnipOutcome::Delivered;
    return n;
  }
  // Moves the loop on by ms, as the event loop would between rounds.
  void run_for(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      fake.host.run_posted();
      fake.clock.advance(10);
    }
    fake.host.run_posted();
  }
};

// Each round is a step of the loop: between two rounds the loop is free,
// and what was posted meanwhile runs before the next round.
TEST(DeliverMany, RoundsAreStepsOfTheLoop) {
  BatchWorld w;
  auto ids = w.add_images(4);
  settings::foreground_event_callback(w.app, kSlack);
  std::optional<Result<uint64_t>> answer;
  start_deliver_many(w.app, ids, [&](Result<uint64_t> n) { answer = n; });
  EXPECT_EQ(w.pastes(), 0u);  // the focus is given; the first paste waits its pause
  std::vector<size_t> seen;   // rounds landed when each posted closure ran
  for (int i = 0; i < 4; ++i) w.fake.host.post([&] { seen.push_back(w.delivered()); });
  w.run_for(kPastePauseMs);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 0, 0, 0}));
  EXPECT_EQ(w.pastes(), 1u);
  EXPECT_EQ(deliver_many_progress().delivered, 1u);
  EXPECT_EQ(deliver_many_progress().left, 3u);
  w.run_for(kRoundGapMs);
  EXPECT_EQ(w.pastes(), 2u);
  EXPECT_FALSE(answer);
  w.run_for(3 * kRoundGapMs);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer);
  EXPECT_EQ(**answer, 4u);
  EXPECT_EQ(w.delivered(), 4u);
  EXPECT_EQ(w.settings().coach_clean_deliveries, 1u);  // once for the batch
  EXPECT_EQ(deliver_many_progress().left, 0u);
}

// A snip during the batch: no round while it is on screen; once it is over
// the target gets the focus back, and the batch goes on to its end.
TEST(DeliverMany, ASnipPausesTheBatchWhichThenRefocusesAndGoesOn) {
  BatchWorld w;
  auto ids = w.add_images(3);
  settings::foreground_event_callback(w.app, kSlack);
  std::optional<Result<uint64_t>> answer;
  start_deliver_many(w.app, ids, [&](Result<uint64_t> n) { answer = n; });
  w.run_for(kPastePauseMs);
  ASSERT_EQ(w.pastes(), 1u);
  capture::snip_flags().snipping = true;  // a snip starts
  capture::snip_flags().generation += 1;
  w.run_for(2000);
  EXPECT_EQ(w.pastes(), 1u);
  EXPECT_TRUE(deliver_many_progress().paused);
  size_t focus_before = w.fake.log.count("windows.set_foreground 81");
  capture::snip_flags().snipping = false;  // and is cut
  w.run_for(kBatchPauseCheckMs + kPastePauseMs + 2 * kRoundGapMs + 100);
  EXPECT_GT(w.fake.log.count("windows.set_foreground 81"), focus_before);
  ASSERT_TRUE(answer);
  EXPECT_EQ(**answer, 3u);
  EXPECT_EQ(w.pastes(), 3u);
}

// Batches asked for while one runs follow it in order, each with its own
// answer; a refusal answers that batch only.
TEST(DeliverMany, BatchesFollowEachOtherAndAnswerTheirOwn) {
  BatchWorld w;
  auto first = w.add_images(2), second = w.add_images(1);
  settings::foreground_event_callback(w.app, kSlack);
  std::vector<std::string> answers;
  auto record = [&](Result<uint64_t> n) { answers.push_back(n ? std::to_string(*n) : n.error()); };
  start_deliver_many(w.app, first, record);
  start_deliver_many(w.app, {}, record);
  start_deliver_many(w.app, {second[0], first[1]}, record);  // the first batch holds first[1]
  w.run_for(5000);
  EXPECT_EQ(answers, (std::vector<std::string>{"2", "0", "1"}));
  EXPECT_EQ(w.pastes(), 3u);
  settings::foreground_event_callback(w.app, kFiles);  // a never destination
  start_deliver_many(w.app, first, record);
  w.run_for(1000);
  EXPECT_EQ(answers.back(), "that app can't take a paste \u2014 click a text field first");
}

// The command answers once the batch is done, with the count.
TEST(DeliverMany, TheCommandAnswersWhenTheBatchIsDone) {
  BatchWorld w;
  auto ids = w.add_images(2);
  settings::foreground_event_callback(w.app, kSlack);
  w.fake.host.set_command_handler([&](platform::CommandCall c) {
    return app::dispatch_command(w.app, app::command_table(), std::move(c));
  });
  auto call = w.fake.host.call_async("coop", "coop_deliver_many",
                                     fmt::format(R"({{"ids":["{}","{}"]}})", ids[0], ids[1]));
  w.fake.host.run_posted();
  EXPECT_FALSE(call->answer().answered);
  w.run_for(1000);
  ASSERT_TRUE(call->answer().resolved);
  EXPECT_EQ(call->answer().json, "2");
}

}  // namespace
}  // namespace tarvo::delivery
