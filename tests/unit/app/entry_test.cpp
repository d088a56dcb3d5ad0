/*
 * Checks start-up against a fake host: which states build_app registers, the order in which it
 * attaches schemes and handlers, and how a second launch is treated. States are kept by type, so
 * registering one again is refused, and asking for one that was not registered ends the process.
 * The fake's log is the evidence for order and for the absence of side effects.
 */
#include "app/entry.h"

#include <gtest/gtest.h>

#include "capture/freeze_state.h"
#include "platform/fake/fake_host.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

// A state type that no test registers; kStateName supplies the name in the fatal message.
struct NeverRegistered {
  static constexpr const char* kStateName = "NeverRegistered";
};

class EntryTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
};

TEST_F(EntryTest, RegistersTheStatesInOrder) {
  build_app(app);
  EXPECT_EQ(app.state_order(),
            (std::vector<std::string>{"FreezeState", "OriginWindow", "PenState", "CoopState",
                                      "SessionState", "SmartAimCache", "StartupState"}));
  EXPECT_FALSE(app.state<capture::FreezeState>().lock()->frame.has_value());
}

TEST_F(EntryTest, SchemesAndHandlersInTableOrder) {
  build_app(app);
  EXPECT_EQ(fake.host.scheme_names(),
            (std::vector<std::string>{"tarvo-freeze", "tarvo-pen", "coop-thumb"}));
  auto log = fake.log.entries();
  // Gives an entry's position in the log. An absent entry gets the log's size, so a comparison
  // with it on the left fails.
  auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  EXPECT_LT(at("single instance com.tarvo.desktop"), at("scheme tarvo-freeze"));
  EXPECT_LT(at("scheme coop-thumb"), at("handler window events"));
  EXPECT_LT(at("handler window events"), at("handler menu events"));
  EXPECT_LT(at("handler menu events"), at("handler commands"));
}

TEST_F(EntryTest, ASecondRegistrationIsRefusedAndKeepsTheFirstValue) {
  capture::OriginWindow first;
  first.window = 42;
  ASSERT_TRUE(app.manage(first));
  capture::OriginWindow second;
  second.window = 7;
  EXPECT_FALSE(app.manage(second));
  EXPECT_EQ(app.state<capture::OriginWindow>().lock()->window, 42u);
  // The refused value adds no second entry to the order.
  EXPECT_EQ(app.state_order().size(), 1u);
}

TEST_F(EntryTest, AnUnregisteredStateIsFatal) {
  // The statement runs in a child process, so the exit with status 101 does not end the test
  // program.
  EXPECT_EXIT(app.state<NeverRegistered>(), ::testing::ExitedWithCode(101),
              "state not managed: NeverRegistered");
}

TEST_F(EntryTest, BuildingTwiceIsFatal) {
  build_app(app);
  // FreezeState is named because it is the first state build_app registers, so the second build
  // stops there.
  EXPECT_EXIT(build_app(app), ::testing::ExitedWithCode(101), "registered twice: FreezeState");
}

TEST_F(EntryTest, ALaterLaunchHandsOverBeforeSetup) {
  fake.host.other_instance_running = true;
  // Handing over to the running instance counts as success, and the empty directory checked below
  // shows that nothing was written before it.
  EXPECT_EQ(run_app(app), 0);
  EXPECT_TRUE(fake.log.contains("guard: handed over"));
  for (const auto& e : fake.log.entries()) EXPECT_EQ(e.find("build window"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(EntryTest, SecondInstanceArgumentsChangeNothing) {
  build_app(app);
  auto before = fake.log.entries();
  fake.host.second_launch({"tarvo", "--help", "/etc/passwd", "https://example.invalid"}, "/tmp");
  fake.host.second_launch({}, "");
  // Without a hub there is nothing to open; either way, nothing else happens.
  EXPECT_EQ(fake.log.entries(), before);
}

TEST_F(EntryTest, ContextCarriesTheIdentity) {
  AppContext c = context_thread({}, {});
  EXPECT_EQ(c.product_name, "Tarvo");
  EXPECT_EQ(c.version, "1.1.0");
  EXPECT_EQ(c.identifier, "com.tarvo.desktop");
}

}  // namespace
}  // namespace tarvo::app
