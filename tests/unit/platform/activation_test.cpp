#include "platform/activation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.h"

namespace tarvo::platform {
namespace {

struct IdCase {
  std::string id;
  std::optional<ServerTime> time;
};

class StartupIdTime : public ::testing::TestWithParam<IdCase> {};

TEST_P(StartupIdTime, IsTheTimeAtItsEnd) {
  EXPECT_EQ(startup_id_time(GetParam().id), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, StartupIdTime,
    ::testing::Values(IdCase{"xfce4-panel-1234-host-xterm-0_TIME86512", 86512},
                      IdCase{"host;1700000000;123456;4321_TIME4294967295", 4294967295u},
                      // The last one counts, and what follows its digits does not.
                      IdCase{"a_TIME1_TIME99", 99}, IdCase{"gio-launch_TIME700-x", 700},
                      IdCase{"", std::nullopt}, IdCase{"launcher-12", std::nullopt},
                      IdCase{"x_TIME", std::nullopt}, IdCase{"x_TIMEabc", std::nullopt},
                      // Zero is CurrentTime, no time at all; more is no X time.
                      IdCase{"x_TIME0", std::nullopt}, IdCase{"x_TIME4294967296", std::nullopt}),
    [](const auto& i) { return testing::case_name(i.param.id.empty() ? "empty" : i.param.id); });

TEST(ActivationTime, IsTheUsersRequestWhileFreshElseNow) {
  ActivationTime t;
  EXPECT_EQ(t.for_activation(5000), 5000u) << "no request yet";
  t.asked_at(5000);
  EXPECT_EQ(t.for_activation(5000), 5000u);
  EXPECT_EQ(t.for_activation(5000 + ActivationTime::kFreshMs), 5000u) << "the page took its time";
  EXPECT_EQ(t.for_activation(5001 + ActivationTime::kFreshMs), 5001u + ActivationTime::kFreshMs)
      << "a stale click must not date a later activation";
  EXPECT_EQ(t.for_activation(4000), 4000u) << "a request after now is none of this server's";
  // A newer request replaces the older.
  t.asked_at(9000);
  EXPECT_EQ(t.for_activation(9500), 9000u);
}

TEST(ActivationTime, StaysFreshAcrossTheClocksWrap) {
  ActivationTime t;
  t.asked_at(0xFFFFFF00u);
  EXPECT_EQ(t.for_activation(0x100), 0xFFFFFF00u);
}

struct MinimizedCase {
  const char* name;
  WmState wm;
  bool toolkit_iconified;
  bool minimized;
};

class CountsAsMinimized : public ::testing::TestWithParam<MinimizedCase> {};

TEST_P(CountsAsMinimized, AsTheWindowManagerSays) {
  const MinimizedCase& c = GetParam();
  EXPECT_EQ(counts_as_minimized(c.wm, c.toolkit_iconified), c.minimized);
}

INSTANTIATE_TEST_SUITE_P(
    States, CountsAsMinimized,
    ::testing::Values(
        MinimizedCase{"iconic", WmState::Iconic, true, true},
        // Iconified before the toolkit heard of it (a taskbar click).
        MinimizedCase{"iconic_toolkit_not_told_yet", WmState::Iconic, false, true},
        // A manager that never iconifies shows the window it was asked to minimize.
        MinimizedCase{"normal_though_asked_to_minimize", WmState::Normal, true, false},
        MinimizedCase{"normal", WmState::Normal, false, false},
        // Not taken by a manager yet: our own request stands.
        MinimizedCase{"not_yet_managed_asked_to_start_minimized", WmState::Withdrawn, true, true},
        MinimizedCase{"not_yet_managed", WmState::Withdrawn, false, false}),
    [](const auto& i) { return std::string(i.param.name); });

struct MarkCase {
  const char* name;
  WmState wm;
  bool viewable;
  bool marked;
  bool asked_iconic;
  bool stale;
};

class HiddenMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(HiddenMark, IsStaleOnlyOnAWindowShownThatWasAskedToStartMinimized) {
  const MarkCase& c = GetParam();
  EXPECT_EQ(hidden_mark_is_stale(c.wm, c.viewable, c.marked, c.asked_iconic), c.stale);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, HiddenMark,
    ::testing::Values(
        MarkCase{"shown_normal_by_a_manager_that_never_iconifies", WmState::Normal, true, true,
                 true, true},
        MarkCase{"started_minimized_as_asked", WmState::Iconic, false, true, true, false},
        // Taken but not mapped yet, or the manager's own mark on a window it
        // hides (another workspace): not ours to take away.
        MarkCase{"normal_not_yet_on_screen", WmState::Normal, false, true, true, false},
        MarkCase{"marked_by_the_manager_later", WmState::Normal, true, true, false, false},
        MarkCase{"no_mark", WmState::Normal, true, false, true, false},
        MarkCase{"not_yet_managed", WmState::Withdrawn, true, true, true, false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tarvo::platform
