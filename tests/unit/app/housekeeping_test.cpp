/*
 * Runs the housekeeping ticker on a fake clock against entries of known age. SetUp resets the
 * settings and fills the waiting and trashed lists; each test then starts the ticker and moves the
 * clock. A tick posts a step to the host, and the step changes nothing until the posted work is
 * run. Delivered entries are looked at on the first tick, old waiting and trashed ones not until
 * the hundredth.
 */
#include "app/housekeeping.h"

#include <gtest/gtest.h>

#include "coop/coop_fixture.h"
#include "platform/fake/fake_mouse_hook.h"
#include "settings/settings.h"

namespace tarvo::app {
namespace {

using coop::CoopData;
using coop::SnipOutcome;
using coop::SnipState;
using coop::u128;

constexpr u128 kMinute = 60'000, kDay = 86'400'000;

class HousekeepingTest : public coop::testing::CoopTest {
 protected:
  u128 now = 0;

  void SetUp() override {
    app.state<settings::SettingsState>().lock()->settings = settings::Settings{};
    now = fake.clock.now_ms();
    CoopData d;
    auto delivered = image_entry("delivered", SnipState::Waiting, SnipOutcome::Delivered, now);
    // The age for smart clear counts from this field: 11 minutes lies between the 10 and 12 minute
    // limits tried below.
    delivered.outcome_at_ms = now - 11 * kMinute;
    d.waiting.push_back(delivered);
    d.waiting.push_back(
        image_entry("eight_days", SnipState::Waiting, SnipOutcome::Unconfirmed, now - 8 * kDay));
    d.waiting.push_back(
        image_entry("six_days", SnipState::Waiting, SnipOutcome::Unconfirmed, now - 6 * kDay));
    auto binned = image_entry("binned", SnipState::Trashed, SnipOutcome::Unconfirmed, 0);
    binned.deleted_at_ms = now - 8 * kDay;
    d.trashed.push_back(binned);
    set_data(d);
  }
  void change(const std::function<void(settings::Settings&)>& f) {
    f(app.state<settings::SettingsState>().lock()->settings);
  }
  // Moves the clock on by n ticks and runs the steps they posted.
  size_t ticks(uint64_t n) {
    // The clock makes the whole jump before a single step runs. The result counts every posted
    // step, so it can exceed n when the badge is redrawn too.
    fake.clock.advance(n * kTickMs);
    return fake.host.run_posted();
  }
  std::vector<std::string> waiting() { return ids_of(data().waiting); }
  std::vector<std::string> archived() { return ids_of(data().archived); }
  std::vector<std::string> trashed() { return ids_of(data().trashed); }
};

TEST_F(HousekeepingTest, SmartClearEveryTickRetentionAndExpiryEveryHundredth) {
  start_housekeeping_ticker(app);
  EXPECT_EQ(fake.host.run_posted(), 0u);
  EXPECT_EQ(ticks(1), 1u);
  EXPECT_EQ(archived(), std::vector<std::string>{"delivered"});
  EXPECT_EQ(ticks(98), 99u);  // ticks 2..99, and the badge redrawn after the first sweep
  EXPECT_EQ(waiting(), (std::vector<std::string>{"eight_days", "six_days"}));
  EXPECT_EQ(trashed(), std::vector<std::string>{"binned"});
  EXPECT_EQ(ticks(1), 1u);  // tick 100
  EXPECT_EQ(waiting(), std::vector<std::string>{"six_days"});
  EXPECT_EQ(trashed(), std::vector<std::string>{});
}

TEST_F(HousekeepingTest, EveryTickRetriesRefusedMouseGrabs) {
  platform::fake::FakeMouseHook hook{fake.log};
  app.platform().mouse_hook = &hook;
  start_housekeeping_ticker(app);
  ticks(2);
  EXPECT_EQ(hook.wakeups(), 2u);
  // The hook is a local that dies before the fixture does, so the platform must let go of its
  // pointer here.
  app.platform().mouse_hook = nullptr;
}

TEST_F(HousekeepingTest, SmartClearOffLeavesDeliveredSnipsWaiting) {
  change([](settings::Settings& s) { s.smart_clear = false; });
  start_housekeeping_ticker(app);
  ticks(1);
  EXPECT_EQ(archived(), std::vector<std::string>{});
}

TEST_F(HousekeepingTest, EachTickReadsTheSettingsAnew) {
  start_housekeeping_ticker(app);
  change([](settings::Settings& s) { s.smart_clear_minutes = 12; });
  // One tick makes the age 11 minutes plus kTickMs, still short of the 12 set after the ticker
  // started.
  ticks(1);
  EXPECT_EQ(archived(), std::vector<std::string>{});
  change([](settings::Settings& s) { s.smart_clear_minutes = 10; });
  ticks(1);
  EXPECT_EQ(archived(), std::vector<std::string>{"delivered"});
}

// These ages reach far further back than the clock's own start, so a cutoff of now minus age would
// go below zero and wrap in unsigned arithmetic. Such an entry must count as too young to clear.
TEST_F(HousekeepingTest, HugeAgesDoNotWrapAround) {
  change([](settings::Settings& s) {
    s.smart_clear_minutes = UINT64_MAX;
    s.retention_days = UINT64_MAX;
  });
  start_housekeeping_ticker(app);
  ticks(100);
  EXPECT_EQ(waiting(), (std::vector<std::string>{"delivered", "eight_days", "six_days"}));
}

// Read literally, zero days would remove six_days as well. With seven, only the entry of eight
// days goes.
TEST_F(HousekeepingTest, ARetentionOfZeroDaysCountsAsSeven) {
  change([](settings::Settings& s) { s.retention_days = 0; });
  start_housekeeping_ticker(app);
  ticks(100);
  EXPECT_EQ(waiting(), std::vector<std::string>{"six_days"});
}

TEST_F(HousekeepingTest, StepsPileUpWhileTheMainThreadIsBusy) {
  start_housekeeping_ticker(app);
  fake.clock.advance(5 * kTickMs);
  EXPECT_EQ(fake.host.run_posted(), 5u);
  // The next tick is already armed, beside the badge's redraw after the sweep.
  EXPECT_EQ(fake.clock.pending_timers(), 2u);
}

}  // namespace
}  // namespace tarvo::app
