/*
 * Feeds fake mouse events to the hook and checks whether an event is swallowed, what reaches the
 * main thread and what the shared record holds afterwards. An event sent through the fake hook
 * updates that record and may post a start or a finish. Posts wait in the fake host until
 * run_posted, when the replaced targets write to the log and the gesture list. The shared record
 * and the targets are global to the process, so the fixture resets both around a test. Posts can
 * be expected only after spawn_mouse_hook_thread has registered an app.
 */
#include "settings/mouse_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_host.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_mouse_hook.h"
#include "settings/mouse_hook_shared.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace tarvo::settings {
namespace {

using platform::MouseButton;
using platform::MouseEvent;
using platform::Point;
// Modifier flags as an event carries them. The stored fast-lane mask is written as plain numbers
// instead: 1 is Ctrl, 2 is Alt, 4 is Shift and 8 is Win, so a mask of 1 | 4 matches an event with
// kCtrl | kShift.
constexpr uint32_t kCtrl = platform::kModCtrl;
constexpr uint32_t kAlt = platform::kModAlt;
constexpr uint32_t kShift = platform::kModShift;

// The target lambdas capture nothing and reach the running fixture through this pointer and the
// next one. Both are null when no fixture is alive.
platform::fake::ActionLog* g_log = nullptr;
// The gestures the posts carried, starts and finishes in the order they ran.
std::vector<Gesture>* g_gestures = nullptr;

// The record is one object for the whole process, so a value left behind by one test would be seen
// by the next. The trigger, mask and switches set here are the same as the defaults of Setup.
void reset_shared() {
  MouseHookShared& h = mouse_hook_shared();
  h.trigger_button = kTriggerX1;
  h.fast_modifier_mask = 2;
  h.hook_mb4_enabled = true;
  h.hook_fast_modifier_enabled = true;
  h.hook_session_armed = false;
  h.drag_state = kDragIdle;
  h.drag_start_x = h.drag_start_y = h.drag_end_x = h.drag_end_y = 0;
  h.gesture_active = false;
  h.diverting = false;
  h.cut_gate_open = false;
  h.left_drag = false;
  h.freeze_origin_x = h.freeze_origin_y = 0;
  // Serials count up from here, so the first gesture of a test gets serial 1.
  h.gesture_serial = h.dropped_serial = 0;
  // The hook keeps the first app it is given. Without this line the next test's spawn would leave
  // the pointer on an app that has already been destroyed.
  h.hook_app_handle = nullptr;
}

class MouseHookTest : public ::testing::Test {
 protected:
  // The members declared at the bottom of the class are already constructed when this body runs,
  // so their addresses can be handed out here. The fake hook has to be in the platform before a
  // test spawns the hook thread.
  MouseHookTest() {
    reset_shared();
    g_log = &fake.log;
    g_gestures = &gestures;
    // The gesture is copied into the list, so a test can still compare its points after later
    // drags have overwritten the shared ones.
    hook_targets().begin_snip = [](app::App&, const std::string& trigger, const Gesture& g) {
      g_log->add("begin_snip " + trigger);
      g_gestures->push_back(g);
    };
    hook_targets().finish_cut = [](app::App&, const Gesture& g) {
      g_log->add("finish_cut");
      g_gestures->push_back(g);
    };
    hook_targets().follow_nudge = [](app::App&) { g_log->add("follow_nudge"); };
    app.platform().mouse_hook = &hook;
    app.platform().input = &input;
  }
  // Runs before the members are destroyed. The targets go back to their defaults first, so nothing
  // that uses the two pointers is still installed when they become null.
  ~MouseHookTest() override {
    hook_targets() = HookTargets{};
    reset_shared();
    g_log = nullptr;
    g_gestures = nullptr;
  }

  // What ran on the main thread, and the dummy keys, in order.
  std::vector<std::string> actions() {
    // Posts do nothing until they are drained here, so the log must be read after this call and
    // not before.
    fake.host.run_posted();
    std::vector<std::string> out;
    // The start entry appears only in tests that install the hook. Leaving it out lets the
    // expected lists hold nothing but what the gestures caused.
    for (const std::string& e : fake.log.entries())
      if (e != "mouse_hook.start") out.push_back(e);
    return out;
  }

  // The order of these members matters: the platform uses the directory, the app uses the
  // platform, and the fake hook and input write to the platform's log. Destruction runs the other
  // way round, so what is used outlives its users.
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};
  platform::fake::FakeMouseHook hook{fake.log};
  platform::fake::FakeInput input{fake.log};
  std::vector<Gesture> gestures;
};

// One entry of a sequence: either an event to send or a reset of the live gesture. For a reset the
// event and the swallow flag are ignored.
struct Step {
  enum Kind { Event, Reset } kind = Event;
  MouseEvent event;
  // The result expected from the hook: true when the event is kept from other programs, false when
  // it is passed on.
  bool swallow = false;
};

// The braces fill MouseEvent by position: kind, button, point, wheel delta, modifiers. A button
// event has a delta of 0.
Step down(MouseButton b, Point p, uint32_t mods, bool swallow) {
  return {Step::Event, {MouseEvent::Kind::Down, b, p, 0, mods}, swallow};
}
Step up(MouseButton b, Point p, uint32_t mods, bool swallow) {
  return {Step::Event, {MouseEvent::Kind::Up, b, p, 0, mods}, swallow};
}
// A move is expected to pass on even in the middle of a drag, so the pointer keeps moving while
// the hook records the point. The button is only a filler.
Step move(Point p) {
  return {Step::Event, {MouseEvent::Kind::Move, MouseButton::Left, p, 0, 0}, false};
}
// A negative delta turns diverting on and a positive one turns it off, provided a trigger or
// fast-lane drag is live.
Step wheel(int32_t delta, bool swallow) {
  return {Step::Event, {MouseEvent::Kind::Wheel, MouseButton::Left, {0, 0}, delta, 0}, swallow};
}
// What Esc or the overlay's dismissal does to a live gesture.
Step reset() {
  return {Step::Reset, {}, false};
}

// The hook's settings for one case. The table fills them by position, so {kTriggerX1, 2, true,
// true, true, false} is an armed session with a closed gate; a new field belongs at the end, or
// the existing rows change meaning.
struct Setup {
  uint8_t trigger = kTriggerX1;
  uint8_t mask = 2;
  bool mb4 = true;
  bool fast = true;
  bool armed = false;
  // Decides what Ctrl+Left does in an armed session: open starts a cut, closed posts only a
  // follow_nudge and leaves no drag behind.
  bool gate = false;
};

// The shared state expected once the steps are done. The defaults describe a hook that started
// nothing, which is why cases that pass everything on end in {}.
struct After {
  uint8_t drag_state = kDragIdle;
  bool gesture_active = false;
  bool diverting = false;
  bool left_drag = false;
  Point start, end;
};

struct SequenceCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  const char* name;
  Setup setup;
  std::vector<Step> steps;
  std::vector<std::string> actions;
  After after;
};

class MouseHookSequence : public MouseHookTest,
                          public ::testing::WithParamInterface<SequenceCase> {};

// Sends the steps one by one, then drains the posts and compares the final state. The settings are
// written after the hook is installed, so a case also relies on the hook reading the shared record
// when an event arrives.
TEST_P(MouseHookSequence, SwallowsSharesAndPosts) {
  const SequenceCase& c = GetParam();
  MouseHookShared& h = mouse_hook_shared();
  spawn_mouse_hook_thread(app);
  h.trigger_button = c.setup.trigger;
  h.fast_modifier_mask = c.setup.mask;
  h.hook_mb4_enabled = c.setup.mb4;
  h.hook_fast_modifier_enabled = c.setup.fast;
  h.hook_session_armed = c.setup.armed;
  h.cut_gate_open = c.setup.gate;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    // Clears the four gesture fields by hand and keeps the recorded points. A later release then
    // finds an idle drag: the left button's release passes on, while the trigger's is still
    // swallowed but posts nothing.
    if (s.kind == Step::Reset) {
      h.drag_state = kDragIdle;
      h.gesture_active = false;
      h.left_drag = false;
      h.diverting = false;
      continue;
    }
    EXPECT_EQ(hook.send(s.event), s.swallow) << "step " << i;
  }
  // Nothing was drained during the steps, so this also checks that the posts kept the order of
  // their events.
  EXPECT_EQ(actions(), c.actions);
  EXPECT_EQ(h.drag_state.load(), c.after.drag_state);
  EXPECT_EQ(h.gesture_active.load(), c.after.gesture_active);
  EXPECT_EQ(h.diverting.load(), c.after.diverting);
  EXPECT_EQ(h.left_drag.load(), c.after.left_drag);
  EXPECT_EQ((Point{h.drag_start_x, h.drag_start_y}), c.after.start);
  EXPECT_EQ((Point{h.drag_end_x, h.drag_end_y}), c.after.end);
}

const MouseButton L = MouseButton::Left, X1 = MouseButton::X1, X2 = MouseButton::X2,
                  M = MouseButton::Middle;
// What a completed cut posts. A fast-lane drag with Alt logs the dummy key ahead of these two, so
// those cases spell out their own list.
const std::vector<std::string> kCut = {"begin_snip mouse", "finish_cut"};

// GoogleTest finds this overload through the namespace of SequenceCase, so it has to stay in the
// same one.
void PrintTo(const SequenceCase& c, std::ostream* os) {
  *os << c.name;
}

// To read a row, take WheelBothWaysDuringATriggerDrag. The press starts a trigger drag, -120 sets
// diverting, 120 clears it, 0 is swallowed and changes nothing, and the last -120 sets it again.
// The release ends the drag but leaves diverting set, hence {kDragIdle, false, true, false}. In
// the rows where a second press arrives during a live drag, that press is swallowed yet posts
// nothing, and the start point stays that of the first press.
INSTANTIATE_TEST_SUITE_P(
    Table, MouseHookSequence,
    ::testing::Values(
        SequenceCase{"TriggerDrag",
                     {},
                     {down(X1, {10, 20}, 0, true), move({30, 40}), up(X1, {50, 60}, 0, true)},
                     kCut,
                     {kDragIdle, false, false, false, {10, 20}, {50, 60}}},
        SequenceCase{"TriggerHeldOpenTracksMoves",
                     {},
                     {down(X1, {10, 20}, kShift, true), move({30, 40})},
                     {"begin_snip mouse"},
                     {kDragTrigger, true, false, false, {10, 20}, {30, 40}}},
        SequenceCase{
            "OtherButtonsPassOn",
            {},
            {down(X2, {1, 1}, 0, false), up(X2, {1, 1}, 0, false), down(M, {1, 1}, 0, false),
             up(M, {1, 1}, 0, false), down(MouseButton::Right, {1, 1}, 0, false)},
            {},
            {}},
        SequenceCase{"MiddleAsTrigger",
                     {kTriggerMiddle},
                     {down(X1, {1, 1}, 0, false), down(M, {5, 6}, 0, true), up(M, {7, 8}, 0, true)},
                     kCut,
                     {kDragIdle, false, false, false, {5, 6}, {7, 8}}},
        SequenceCase{
            "SecondExtraButtonAsTrigger",
            {kTriggerX2},
            {down(X2, {5, 6}, 0, true), up(X2, {7, 8}, 0, true), down(X1, {1, 1}, 0, false)},
            kCut,
            {kDragIdle, false, false, false, {5, 6}, {7, 8}}},
        SequenceCase{"TriggerOffPassesEverything",
                     {kTriggerX1, 2, false},
                     {down(X1, {1, 1}, 0, false), up(X1, {1, 1}, 0, false)},
                     {},
                     {}},
        SequenceCase{"FastLaneAltDragSendsTheDummyKey",
                     {},
                     {down(L, {3, 4}, kAlt, true), move({9, 9}), up(L, {20, 30}, kAlt, true)},
                     {"input: dummy_key", "begin_snip mouse", "finish_cut"},
                     {kDragIdle, false, false, false, {3, 4}, {20, 30}}},
        SequenceCase{"FastLaneOneModifierMorePassesOn",
                     {},
                     {down(L, {3, 4}, kAlt | kShift, false), up(L, {3, 4}, kAlt | kShift, false)},
                     {},
                     {}},
        SequenceCase{"FastLaneNoModifierPassesOn", {}, {down(L, {3, 4}, 0, false)}, {}, {}},
        SequenceCase{"FastLaneOneModifierFewerPassesOn",
                     {kTriggerX1, 1 | 4},
                     {down(L, {3, 4}, kCtrl, false)},
                     {},
                     {}},
        SequenceCase{"FastLaneCtrlShiftSendsNoDummyKey",
                     {kTriggerX1, 1 | 4},
                     {down(L, {3, 4}, kCtrl | kShift, true)},
                     {"begin_snip mouse"},
                     {kDragFastLane, true, false, false, {3, 4}, {3, 4}}},
        SequenceCase{
            "FastLaneOff", {kTriggerX1, 2, true, false}, {down(L, {3, 4}, kAlt, false)}, {}, {}},
        SequenceCase{"SessionCtrlDrag",
                     {kTriggerX1, 2, true, true, true, true},
                     {down(L, {1, 2}, kCtrl, true), move({5, 5}), up(L, {8, 9}, kCtrl, true)},
                     kCut,
                     {kDragIdle, false, false, true, {1, 2}, {8, 9}}},
        SequenceCase{"CtrlDragWithoutASessionPassesOn",
                     {kTriggerX1, 2, true, true, false, true},
                     {down(L, {1, 2}, kCtrl, false), up(L, {1, 2}, kCtrl, false)},
                     {},
                     {}},
        SequenceCase{"SessionCtrlShiftBeatsAMatchingFastLane",
                     {kTriggerX1, 1 | 4, true, true, true, true},
                     {down(L, {1, 2}, kCtrl | kShift, true)},
                     {"begin_snip mouse"},
                     {kDragSession, true, false, true, {1, 2}, {1, 2}}},
        SequenceCase{"ClosedGateNudgesAndTheReleasePassesOn",
                     {kTriggerX1, 2, true, true, true, false},
                     {down(L, {1, 2}, kCtrl, true), up(L, {1, 2}, kCtrl, false)},
                     {"follow_nudge"},
                     {}},
        SequenceCase{"SessionPressDuringATriggerDragIsSwallowed",
                     {kTriggerX1, 2, true, true, true, true},
                     {down(X1, {1, 1}, 0, true), down(L, {2, 2}, kCtrl, true),
                      up(L, {3, 3}, kCtrl, false), up(X1, {4, 4}, 0, true)},
                     kCut,
                     {kDragIdle, false, false, false, {1, 1}, {4, 4}}},
        SequenceCase{
            "FastLanePressDuringATriggerDragStartsNothing",
            {},
            {down(X1, {1, 1}, 0, true), down(L, {2, 2}, kAlt, true), down(X1, {3, 3}, 0, true)},
            {"begin_snip mouse"},
            {kDragTrigger, true, false, false, {1, 1}, {1, 1}}},
        SequenceCase{"WheelBothWaysDuringATriggerDrag",
                     {},
                     {down(X1, {1, 1}, 0, true), wheel(-120, true), wheel(120, true),
                      wheel(0, true), wheel(-120, true), up(X1, {2, 2}, 0, true)},
                     kCut,
                     {kDragIdle, false, true, false, {1, 1}, {2, 2}}},
        SequenceCase{"WheelAwayUndoesTheDivert",
                     {},
                     {down(L, {1, 1}, kAlt, true), wheel(-120, true), wheel(120, true)},
                     {"input: dummy_key", "begin_snip mouse"},
                     {kDragFastLane, true, false, false, {1, 1}, {1, 1}}},
        SequenceCase{"WheelWithoutAGesturePassesOn", {}, {wheel(-120, false)}, {}, {}},
        SequenceCase{"SessionDragLeavesTheWheelAlone",
                     {kTriggerX1, 2, true, true, true, true},
                     {down(L, {1, 1}, kCtrl, true), wheel(-120, false)},
                     {"begin_snip mouse"},
                     {kDragSession, true, false, true, {1, 1}, {1, 1}}},
        SequenceCase{"AfterAResetTheLeftReleasePassesOn",
                     {},
                     {down(L, {1, 1}, kAlt, true), reset(), up(L, {2, 2}, kAlt, false)},
                     {"input: dummy_key", "begin_snip mouse"},
                     {kDragIdle, false, false, false, {1, 1}, {1, 1}}},
        SequenceCase{"AfterAResetTheTriggerReleaseIsSwallowedAndPostsNothing",
                     {},
                     {down(X1, {1, 1}, 0, true), reset(), up(X1, {2, 2}, 0, true)},
                     {"begin_snip mouse"},
                     {kDragIdle, false, false, false, {1, 1}, {1, 1}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

// Calls the hook procedure directly and never spawns, so no app is registered. The press is still
// swallowed and the drag state advances; only the posting is skipped.
TEST_F(MouseHookTest, WithoutAHandleGesturesAreTrackedButNothingIsPosted) {
  EXPECT_TRUE(mouse_hook_proc({MouseEvent::Kind::Down, MouseButton::X1, {4, 5}, 0, 0}));
  EXPECT_EQ(mouse_hook_shared().drag_state.load(), kDragTrigger);
  EXPECT_TRUE(mouse_hook_shared().gesture_active.load());
  EXPECT_EQ(fake.host.run_posted(), 0u);
}

// The fake asks for the grabs anew after each change, and the answer is worked out from the shared
// copies: the trigger button, the fast-lane mask and whether a session is armed.
TEST_F(MouseHookTest, GrabsFollowTheCopies) {
  spawn_mouse_hook_thread(app);
  MouseHookShared& h = mouse_hook_shared();
  EXPECT_EQ(hook.grabs(), (platform::MouseGrabs{MouseButton::X1, 2u, false}));
  h.trigger_button = 7;  // any other value is the first extra button
  h.fast_modifier_mask = 1 | 8;
  h.hook_session_armed = true;
  // The mask is 1 | 8, which is 9, for Ctrl with Win.
  EXPECT_EQ(hook.grabs(), (platform::MouseGrabs{MouseButton::X1, 9u, true}));
  h.trigger_button = kTriggerMiddle;
  h.hook_fast_modifier_enabled = false;
  // The mask still holds 9, but with the fast lane switched off it yields no grab at all.
  EXPECT_EQ(hook.grabs(), (platform::MouseGrabs{MouseButton::Middle, std::nullopt, true}));
  h.hook_mb4_enabled = false;
  h.hook_fast_modifier_enabled = true;
  h.fast_modifier_mask = 0;
  h.hook_session_armed = false;
  // An enabled fast lane with mask 0 asks for nothing either; otherwise plain left clicks would be
  // grabbed.
  EXPECT_EQ(hook.grabs(), (platform::MouseGrabs{}));
}

// A second spawn with another app must not redirect the posts. The handle is a plain pointer, and
// the second app is gone when this test ends.
TEST_F(MouseHookTest, SpawnKeepsTheFirstHandle) {
  spawn_mouse_hook_thread(app);
  app::App other{fake.platform()};
  platform::fake::FakeMouseHook other_hook{fake.log};
  other.platform().mouse_hook = &other_hook;
  spawn_mouse_hook_thread(other);
  EXPECT_EQ(mouse_hook_shared().hook_app_handle.load(), &app);
}

// A failed install is not fatal: spawn returns normally, and the reason given by the platform ends
// up on stderr.
TEST_F(MouseHookTest, AHookThatCannotBeInstalledIsReported) {
  hook.fail_start("cannot open the X display");
  ::testing::internal::CaptureStderr();
  spawn_mouse_hook_thread(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarvo: mouse hook install failed, MB4 trigger disabled: cannot open the X display\n");
  EXPECT_FALSE(hook.started());
}

// A refusal is told twice, as a marked-up note on stdout and as a plain line on stderr. The stderr
// capture stays open over both reports, so refusal and recovery are compared as one text.
TEST_F(MouseHookTest, ARefusedGrabIsANoteNamingItsGestureAndTheOthersKeepWorking) {
  spawn_mouse_hook_thread(app);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  hook.report_grab(platform::MouseGesture::Trigger,
                   "another program has grabbed the first extra button");
  fake.host.run_posted();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Tarvo note: <span class=\"bad\">The trigger-button drag is off: another program "
            "has grabbed the first extra button. It comes back by itself once that program lets "
            "go.</span>\n");
  // The fast lane still goes through the hook.
  EXPECT_TRUE(hook.down(MouseButton::Left, {5, 5}, kAlt));
  EXPECT_TRUE(hook.up(MouseButton::Left, {50, 50}, kAlt));
  ::testing::internal::CaptureStdout();
  // No reason means the grab works again. That gets a line on stderr but no note.
  hook.report_grab(platform::MouseGesture::Trigger, std::nullopt);
  fake.host.run_posted();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarvo: mouse hook: the trigger-button drag is off: another program has grabbed the "
            "first extra button\nTarvo: mouse hook: the trigger-button drag works again\n");
  EXPECT_EQ(actions(),
            (std::vector<std::string>{"input: dummy_key", "begin_snip mouse", "finish_cut"}));
}

// The reason comes from outside and lands inside markup, so <, > and & have to arrive as entities.
// The stderr text is captured only to keep it out of the test output.
TEST_F(MouseHookTest, ARefusalTextIsEscapedInTheNotesMarkup) {
  spawn_mouse_hook_thread(app);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  hook.report_grab(platform::MouseGesture::Trigger, "<b>grabber</b> & co");
  fake.host.run_posted();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Tarvo note: <span class=\"bad\">The trigger-button drag is off: "
            "&lt;b&gt;grabber&lt;/b&gt; &amp; co. It comes back by itself once that program lets "
            "go.</span>\n");
  ::testing::internal::GetCapturedStderr();
}

TEST_F(MouseHookTest, PollAnswersFrozenFramePixels) {
  MouseHookShared& h = mouse_hook_shared();
  // The poll subtracts this origin from both points. The start becomes 2000 - 1920 = 80 and 0 -
  // (-100) = 100; the end becomes 1900 - 1920 = -20 and 50 + 100 = 150. A negative result is kept
  // and not clamped to the frame.
  h.freeze_origin_x = 1920;
  h.freeze_origin_y = -100;
  h.drag_start_x = 2000;
  h.drag_start_y = 0;
  h.drag_end_x = 1900;
  h.drag_end_y = 50;
  h.gesture_active = true;
  h.diverting = true;
  Mb4Poll p = mb4_poll();
  EXPECT_TRUE(p.active);
  EXPECT_EQ((Point{p.x1, p.y1}), (Point{80, 100}));
  EXPECT_EQ((Point{p.x2, p.y2}), (Point{-20, 150}));  // off the captured monitor
  EXPECT_TRUE(p.diverting);
}

}  // namespace
}  // namespace tarvo::settings

namespace tarvo::settings {
namespace {

// Drags in a row while the main thread is busy: nothing the hook posts runs
// until the last release, yet each start and finish carries its own gesture.
TEST_F(MouseHookTest, GesturesInARowEachCarryTheirOwnPoints) {
  struct Drag {
    MouseButton button;
    uint32_t mods;
    Point from, to;
    int32_t wheel;  // a turn during the drag, 0 for none
    bool left_drag;
  } drags[] = {
      {MouseButton::X1, 0, {360, 290}, {540, 380}, 0, false},
      {MouseButton::X1, 0, {360, 290}, {540, 380}, -120, false},    // diverted to the Coop
      {MouseButton::Left, kAlt, {10, 20}, {300, 200}, 0, false},    // the fast lane
      {MouseButton::Left, kCtrl, {700, 500}, {650, 450}, 0, true},  // a session Ctrl+drag
  };
  spawn_mouse_hook_thread(app);
  // Session and gate stay open for all four drags, yet only the Ctrl+drag may count as a
  // left_drag; the trigger and the Alt drag keep their own kind.
  mouse_hook_shared().hook_session_armed = true;
  mouse_hook_shared().cut_gate_open = true;
  // The moves cover thirds of the way in whole numbers. For the first drag x runs 420, 480, 540
  // and y runs 320, 350, 380.
  for (const Drag& d : drags) {
    ASSERT_TRUE(hook.down(d.button, d.from, d.mods));
    // Three moves on the way; the last is the release's point.
    for (int i = 1; i <= 3; ++i)
      hook.move({d.from.x + (d.to.x - d.from.x) * i / 3, d.from.y + (d.to.y - d.from.y) * i / 3});
    // The turn has to come before the release, because the wheel is passed on when no gesture is
    // live.
    if (d.wheel != 0) hook.send({MouseEvent::Kind::Wheel, MouseButton::Left, d.to, d.wheel, 0});
    ASSERT_TRUE(hook.up(d.button, d.to, d.mods));
  }
  fake.host.run_posted();
  // Each drag adds a start and then a finish, so drag i sits at 2 * i and 2 * i + 1. The test
  // stops here on a wrong count, since the loop below would index past the end.
  ASSERT_EQ(gestures.size(), 2 * std::size(drags));
  for (size_t i = 0; i < std::size(drags); ++i) {
    SCOPED_TRACE(i);
    const Drag& d = drags[i];
    const Gesture& start = gestures[2 * i];
    const Gesture& finish = gestures[2 * i + 1];
    EXPECT_EQ(start.serial, i + 1);
    EXPECT_EQ(start.start, d.from);
    EXPECT_EQ(start.left_drag, d.left_drag);
    EXPECT_EQ(finish.serial, i + 1);
    EXPECT_EQ(finish.start, d.from);
    EXPECT_EQ(finish.end, d.to);
    // The third drag expects false although the second ended with diverting set, so a new press
    // must clear what the last drag left.
    EXPECT_EQ(finish.diverting, d.wheel < 0);
    EXPECT_EQ(finish.left_drag, d.left_drag);
  }
}

// A reset ends the live gesture only; a start of it still queued is marked
// dropped, and a later gesture is untouched by a reset aimed at an older one.
TEST_F(MouseHookTest, DropsReachOnlyTheirOwnGesture) {
  spawn_mouse_hook_thread(app);
  MouseHookShared& h = mouse_hook_shared();
  hook.down(MouseButton::X1, {1, 1}, 0);
  hook.up(MouseButton::X1, {50, 50}, 0);
  hook.down(MouseButton::X1, {100, 100}, 0);  // the second gesture is live
  // Serial 2 is live by now, so dropping 1 changes nothing, not even the dropped mark.
  drop_gesture(1);
  EXPECT_TRUE(h.gesture_active.load());
  EXPECT_EQ(h.dropped_serial.load(), 0u);
  drop_live_gesture();
  EXPECT_FALSE(h.gesture_active.load());
  EXPECT_EQ(h.dropped_serial.load(), 2u);
  hook.up(MouseButton::X1, {150, 150}, 0);  // swallowed, posts nothing
  // The second start still reaches its target. Dropping does not take a post out of the queue; it
  // only records serial 2 as dropped.
  EXPECT_EQ(actions(),
            (std::vector<std::string>{"begin_snip mouse", "finish_cut", "begin_snip mouse"}));
}

}  // namespace
}  // namespace tarvo::settings
