// The pen on the fake: the hand-off of a session cut, the countdown, the
// commands that race for the hold, the exits and opening a Coop snip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "app/events.h"
#include "capture/road_fixture.h"
#include "capture/snip.h"
#include "coop/enqueue.h"
#include "coop/events.h"
#include "coop/index_file.h"
#include "pen/pen_cases.h"
#include "pen/pen_hold.h"
#include "pen/pen_scheme.h"
#include "pen/send.h"
#include "platform/fake/fake_foreground.h"
#include "support/case_name.h"
#include "util/html_escape.h"
#include "util/jpeg.h"

namespace tarvo::pen {
namespace {

namespace fs = std::filesystem;
using platform::Point;

using tarvo::testing::kEditor;
constexpr uint32_t kEditorPid = 900;
using tarvo::testing::kMarks;

class PenTest : public capture::testing::RoadTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(coop::coop_dirs(app));
    add_app_window(kEditor, kEditorPid, "/usr/bin/editor.exe", {0, 0, 800, 600}, "notes");
    windows.set_foreground_window(kEditor);
    settings::foreground_event_callback(app, kEditor);
  }

  void set_tips(const std::string& level) {
    app.state<settings::SettingsState>().lock()->settings.tip_level = level;
  }

  // A session Ctrl+drag from (10, 10) to (26, 26): a 16 × 16 cut. shown: the
  // page says at once that its card is on screen, as a quiet machine does.
  bool session_cut(bool shown = true) {
    arm_session(true);
    press(10, 10);
    settings::mouse_hook_shared().left_drag = true;
    capture::begin_snip(app, "mouse");
    fake.host.run_posted();
    release(26, 26);
    capture::finish_cut(app);
    std::optional<PenHold> h = held();
    if (h && shown) {
      EXPECT_TRUE(call("pen_count_shown", fmt::format(R"({{"token":{}}})", h->token)).resolved);
    }
    return h.has_value();
  }

  // A hold put straight into the pen.
  void hold(bool caught, uint64_t token = 1) {
    PenHold h;
    h.image.width = h.image.height = 16;
    h.image.rgba.assign(16 * 16 * 4, 255);
    h.origin_window = kEditor;
    h.source = "editor.exe";
    h.caught = caught;
    h.token = token;
    if (caught) capture::snip_flags().snipping = true;
    app.state<PenState>().lock()->held = std::move(h);
  }

  std::optional<PenHold> held() { return app.state<PenState>().lock()->held; }

  // Deliveries made: each one writes exactly one capture event.
  size_t deliveries() {
    auto dir = coop::insights_dir(app);
    if (!dir) return 0;
    std::ifstream in(*dir / "events.jsonl");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }
  coop::CoopData data() { return app.state<coop::CoopState>().lock()->data; }

  platform::fake::FakeAnswer call(const std::string& name, const std::string& args = "{}") {
    auto a = fake.host.call("overlay", name, args);
    fake.host.run_posted();
    return a;
  }
  platform::fake::FakeAnswer export_now() {
    auto reply = fake.host.call_async("overlay", "pen_export", kMarks);
    fake.host.run_posted();
    return reply->answer();
  }

  // A stored snip the editor can open; answers its id.
  std::string stored_snip() {
    platform::Image img;
    img.width = img.height = 16;
    img.rgba.assign(16 * 16 * 4, 200);
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    EXPECT_TRUE(coop::enqueue_snip(app, img, std::string("paint.exe"), std::nullopt,
                                   coop::SnipOutcome::Unconfirmed, coop::CaptureMethod::Fast));
    return last_waiting().id;
  }
};

// --- the hand-off and the countdown ---------------------------------------

struct CountdownCase {
  const char* tips;
  uint64_t ms;
  uint32_t ticks;
};

void PrintTo(const CountdownCase& c, std::ostream* os) {
  *os << c.tips;
}

class PenCountdown : public PenTest, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(PenCountdown, ASessionCutWaitsItsCountdownThenGoesOnWithItsFlight) {
  const CountdownCase& c = GetParam();
  set_tips(c.tips);
  ASSERT_TRUE(session_cut());
  PenHold h = *held();
  EXPECT_FALSE(h.caught);
  EXPECT_FALSE(h.coop_bound);
  EXPECT_EQ(h.origin_window, kEditor);
  EXPECT_EQ(h.method, coop::CaptureMethod::Session);
  EXPECT_EQ(deliveries(), 0u);
  EXPECT_FALSE(overlay->ignore_cursor);  // the user can catch it
  EXPECT_TRUE(settings::mouse_hook_shared().cut_gate_open.load());
  EXPECT_EQ(evals(overlay).back(),
            fmt::format("window.__tarvoPenCount && window.__tarvoPenCount("
                        "\"tarvo-pen://localhost/pen.jpg?t={}\", 16, 16, {}, \"{}\", \"Editor\", "
                        "false)",
                        h.token, c.ticks, c.tips));

  // The page loads the held snip through the scheme.
  platform::SchemeResponse r = serve_pen_image(app, {"tarvo-pen://localhost/pen.jpg", "/pen.jpg"});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/jpeg");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}}));
  auto jpeg = decode_jpeg(r.body);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 16u);

  fake.clock.advance(c.ms - 1);
  fake.host.run_posted();
  EXPECT_TRUE(held());
  ::testing::internal::CaptureStdout();
  fake.clock.advance(1);
  fake.host.run_posted();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(held());
  EXPECT_EQ(deliveries(), 1u);
  EXPECT_NE(out.find("Tarvo fly_courier("), std::string::npos) << out;
  EXPECT_EQ(serve_pen_image(app, {}).status, 404);
}

INSTANTIATE_TEST_SUITE_P(TipLevels, PenCountdown,
                         ::testing::Values(CountdownCase{"coach", 4200, 5},
                                           CountdownCase{"hints", 3000, 3},
                                           CountdownCase{"minimal", 3000, 3}),
                         [](const auto& i) { return std::string(i.param.tips); });

TEST_F(PenTest, WhereACutCannotBeDeliveredItsHoldIsCoopBound) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool divert;
    bool coop_bound;
    const char* label;
  };
  const Case cases[] = {
      {"never tier",
       [&] {
         app.state<settings::SettingsState>().lock()->settings.destinations["editor.exe"] = "never";
       },
       false, true, "Coop"},
      {"no origin",
       [&] {
         settings::reset_last_foreign_window();
         windows.set_foreground_window(std::nullopt);
       },
       false, true, "Coop"},
      {"diverted", [] {}, true, true, "Coop"},
      {"unreadable name",
       [&] {
         windows.remove_window(kEditor);
         add_app_window(kEditor, kEditorPid, "", {0, 0, 800, 600});
       },
       false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_hook();
    windows.set_foreground_window(kEditor);
    c.setup();
    arm_session(true);
    press(10, 10);
    capture::begin_snip(app, "mouse");
    ASSERT_TRUE(capture::crop_and_fly(app, 0, 0, 16, 16, false, c.divert, true).value());
    PenHold h = *held();
    EXPECT_EQ(h.coop_bound, c.coop_bound);
    EXPECT_NE(evals(overlay).back().find(
                  fmt::format(", \"{}\", {})", c.label, c.coop_bound ? "true" : "false")),
              std::string::npos)
        << evals(overlay).back();
    flush_pen(app);
    app.state<settings::SettingsState>().lock()->settings.destinations.clear();
  }
}

TEST_F(PenTest, ANewCutSendsTheCountedOneOnWithoutAFlightAndTheOldGoFindsNothing) {
  ASSERT_TRUE(session_cut());
  const uint64_t first = held()->token;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(session_cut());  // its snip start flushes the pen
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tarvo park_overlay(pen-flush-go)"), std::string::npos) << out;
  EXPECT_EQ(out.find("Tarvo fly_courier("), std::string::npos) << out;
  EXPECT_EQ(deliveries(), 1u);
  const uint64_t second = held()->token;
  EXPECT_GT(second, first);

  // The first countdown ends first: it must not take the newer hold.
  fake.clock.advance(4200 - 1);
  fake.host.run_posted();
  ASSERT_TRUE(held());
  EXPECT_EQ(held()->token, second);
  fake.clock.advance(1);
  fake.host.run_posted();
  EXPECT_FALSE(held());
  EXPECT_EQ(deliveries(), 2u);
}

// The count the user sees is the count that runs: it starts again when the
// card is on screen, however late that is; a card that never says so still
// sends at the end of the count from the hold.
TEST_F(PenTest, TheCountdownRunsFromTheCardShown) {
  set_tips("hints");
  struct Case {
    const char* name;
    uint64_t shown_after;  // ms after the hold; 0: never
    uint64_t goes_after;
  };
  for (const Case& c : {Case{"shown late", 1500, 1500 + 3000}, Case{"never shown", 0, 3000}}) {
    SCOPED_TRACE(c.name);
    const size_t before = deliveries();
    ASSERT_TRUE(session_cut(false));
    const uint64_t token = held()->token;
    if (c.shown_after != 0) {
      fake.clock.advance(c.shown_after);
      fake.host.run_posted();
      ASSERT_TRUE(call("pen_count_shown", fmt::format(R"({{"token":{}}})", token)).resolved);
    }
    fake.clock.advance(c.goes_after - c.shown_after - 1);
    fake.host.run_posted();
    EXPECT_TRUE(held());
    fake.clock.advance(1);
    fake.host.run_posted();
    EXPECT_FALSE(held());
    EXPECT_EQ(deliveries(), before + 1);
  }
}

TEST_F(PenTest, AnOlderCardsWordDoesNotMoveTheNewerCount) {
  set_tips("hints");
  ASSERT_TRUE(session_cut(false));
  const uint64_t first = held()->token;
  ASSERT_TRUE(session_cut(false));  // the first is sent on at its snip start
  const uint64_t second = held()->token;
  fake.clock.advance(1000);
  fake.host.run_posted();
  ASSERT_TRUE(call("pen_count_shown", fmt::format(R"({{"token":{}}})", first)).resolved);
  fake.clock.advance(2000);
  fake.host.run_posted();
  EXPECT_FALSE(held());  // the newer one went at the end of its own count
  EXPECT_NE(second, first);
}

TEST_F(PenTest, TheOverlaysPictureIsNeverRenewedOnATimer) {
  ASSERT_TRUE(session_cut());
  fake.log.clear();
  fake.clock.advance(2000);
  fake.host.run_posted();
  ASSERT_TRUE(call("pen_catch").resolved);
  fake.clock.advance(5000);
  fake.host.run_posted();
  EXPECT_EQ(fake.log.count("overlay: renew_picture"), 0u);
}

// At the GO the card leaves with the window before delivery holds the main
// thread, so no picture of it stays while the courier flies.
TEST_F(PenTest, TheCountedCutLeavesTheScreenBeforeItIsDelivered) {
  set_tips("hints");
  ASSERT_TRUE(session_cut());
  fake.log.clear();
  fake.clock.advance(3000);
  fake.host.run_posted();
  auto log = fake.log.entries();
  auto at = [&](const std::string& e) {
    return std::find(log.begin(), log.end(), e) - log.begin();
  };
  const auto parked = at("overlay: set_position -30000,-30000");
  const auto cleared = at("overlay: clear_picture then paint");
  const auto focused = at(fmt::format("windows.set_foreground {}", kEditor));
  ASSERT_LT(cleared, std::ptrdiff_t(log.size()));
  EXPECT_LT(parked, cleared);
  EXPECT_LT(cleared, focused);  // the delivery starts with the origin's focus
  EXPECT_EQ(deliveries(), 1u);
}

// Each change of the pen's layer gets one fresh picture, only while the pen
// shows something.
TEST_F(PenTest, APageChangeRenewsThePictureOnceWhileThePenShowsASnip) {
  auto renewals = [&] {
    fake.host.run_posted();
    return fake.log.count("overlay: renew_picture");
  };
  call("pen_repaint");
  EXPECT_EQ(renewals(), 0u);
  ASSERT_TRUE(session_cut());
  fake.log.clear();
  call("pen_repaint");
  fake.clock.advance(5 * kPenRepaintTickMs);
  EXPECT_EQ(renewals(), 1u);
}

// The count card's bird and figure are drawn natively where the page laid
// them out; the bird flaps through the strip, the figure changes with the
// page's ticks, and both go the moment the count is over.
TEST_F(PenTest, TheCountCardsBirdAndFigureAreNativeUntilTheCountEnds) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"go", [&] { fake.clock.advance(3000); }},
      {"send now", [&] { call("pen_release"); }},
      {"catch", [&] { call("pen_catch"); }},
  };
  set_tips("hints");
  follow_layer.set_available(true);
  EXPECT_EQ(call("pen_bird", R"({"x":10,"y":20,"size":30})").json, "false");  // nothing held
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_hook();
    ASSERT_TRUE(session_cut());
    overlay->scale = 2;
    ASSERT_EQ(call("pen_bird", R"({"x":10,"y":20,"size":30})").json, "true");
    auto shown = follow_layer.shown();
    ASSERT_TRUE(shown && shown->bird);
    EXPECT_EQ(shown->bird->at, (Point{overlay->position.x + 20, overlay->position.y + 40}));
    EXPECT_EQ(shown->bird->size, 60u);
    const std::string figure = R"({"x":40,"y":25,"width":28,"height":20,"text":")";
    ASSERT_EQ(call("pen_figure", figure + R"(3"})").json, "true");
    shown = follow_layer.shown();
    ASSERT_TRUE(shown && shown->figure && shown->bird);
    EXPECT_EQ(shown->figure->text, "3");
    EXPECT_EQ(shown->figure->box,
              (platform::Rect{overlay->position.x + 80, overlay->position.y + 50, 56, 40}));
    std::set<uint32_t> frames;
    for (int i = 0; i < 5; ++i) {
      fake.clock.advance(kPenFlapMs);
      fake.host.run_posted();
      if (i == 2) {
        ASSERT_EQ(call("pen_figure", figure + R"(2"})").json, "true");
      }
      frames.insert(follow_layer.shown()->bird->frame);
    }
    EXPECT_EQ(frames.size(), 5u);
    ASSERT_TRUE(follow_layer.shown()->figure);
    EXPECT_EQ(follow_layer.shown()->figure->text, "2") << "a flap keeps the newest figure";
    // Nothing to draw: the page keeps its own text.
    EXPECT_EQ(call("pen_figure", R"({"x":40,"y":25,"width":0,"height":20,"text":"1"})").json,
              "false");
    EXPECT_EQ(call("pen_figure", figure + R"("})").json, "false");
    c.end();
    fake.host.run_posted();
    EXPECT_FALSE(follow_layer.shown());
    fake.clock.advance(3 * kPenFlapMs);
    fake.host.run_posted();
    EXPECT_FALSE(follow_layer.shown());
    call("pen_discard");
  }
  follow_layer.set_available(false);
  reset_hook();
  ASSERT_TRUE(session_cut());
  EXPECT_EQ(call("pen_bird", R"({"x":10,"y":20,"size":30})").json, "false");
  EXPECT_EQ(call("pen_figure", R"({"x":40,"y":25,"width":28,"height":20,"text":"3"})").json,
            "false");
}

TEST_F(PenTest, AHandOffOverAnEarlierHoldSendsItOnInsteadOfDroppingIt) {
  ASSERT_TRUE(session_cut());
  const uint64_t first = held()->token;
  // The page's own selection reaches the hand-off without a snip start, so
  // nothing flushed the pen before it.
  ASSERT_TRUE(capture::commit_crop(app, 0, 0, 16, 16));
  EXPECT_EQ(deliveries(), 1u);  // the earlier hold, sent on
  ASSERT_TRUE(held());
  EXPECT_NE(held()->token, first);
  // The overlay stays with the new cut, ready to be caught.
  EXPECT_NE(overlay->position, (Point{-30000, -30000}));
  EXPECT_FALSE(overlay->ignore_cursor);
}

// --- who takes the hold ----------------------------------------------------

enum class Start { Empty, Uncaught, Caught };

struct RaceCase {
  const char* name;
  Start start;
  std::vector<std::string> ops;  // go:<token>, or a command name, or "flush"
  std::string answer;            // of the last op: JSON, "!error", or "" for none
  size_t deliveries;
  size_t waiting;  // Coop entries waiting afterwards
  bool held_after;
  bool caught_after;
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.name;
}

class PenRace : public PenTest, public ::testing::WithParamInterface<RaceCase> {
 protected:
  std::string run(const std::string& op) {
    if (op.rfind("go:", 0) == 0) {
      pen_countdown_go(app, std::stoull(op.substr(3)));
      return "";
    }
    if (op == "flush") {
      flush_pen(app);
      return "";
    }
    platform::fake::FakeAnswer a;
    if (op == "pen_export") {
      fake.host.save_answer = std::nullopt;  // cancelled: the snip waits
      a = export_now();
    } else {
      std::string args = op == "pen_send" || op == "pen_coop" ? kMarks : "{}";
      a = call(op, args);
    }
    EXPECT_TRUE(a.answered) << op;
    return a.resolved ? a.json : "!" + a.error;
  }
};

TEST_P(PenRace, AtMostOneTakerAndOneDelivery) {
  const RaceCase& c = GetParam();
  if (c.start != Start::Empty) hold(c.start == Start::Caught, 7);
  std::string last;
  for (const std::string& op : c.ops) last = run(op);
  EXPECT_EQ(last, c.answer);
  EXPECT_EQ(deliveries(), c.deliveries);
  EXPECT_EQ(data().waiting.size(), c.waiting);
  ASSERT_EQ(held().has_value(), c.held_after);
  if (c.held_after) {
    EXPECT_EQ(held()->caught, c.caught_after);
  }
  // SNIPPING follows the caught state.
  EXPECT_EQ(snipping(), c.held_after && c.caught_after);
}

const std::string kNothing = "!nothing held by the pen";

INSTANTIATE_TEST_SUITE_P(
    Interleavings, PenRace,
    ::testing::Values(
        RaceCase{"empty go", Start::Empty, {"go:7"}, "", 0, 0, false, false},
        RaceCase{"empty release", Start::Empty, {"pen_release"}, "null", 0, 0, false, false},
        RaceCase{"empty catch", Start::Empty, {"pen_catch"}, "false", 0, 0, false, false},
        RaceCase{"empty flush", Start::Empty, {"flush"}, "", 0, 0, false, false},
        RaceCase{"empty discard", Start::Empty, {"pen_discard"}, kNothing, 0, 0, false, false},
        RaceCase{"empty send", Start::Empty, {"pen_send"}, kNothing, 0, 0, false, false},
        RaceCase{"empty keep", Start::Empty, {"pen_coop"}, kNothing, 0, 0, false, false},
        RaceCase{"empty export", Start::Empty, {"pen_export"}, kNothing, 0, 0, false, false},
        RaceCase{"uncaught go", Start::Uncaught, {"go:7"}, "", 1, 1, false, false},
        RaceCase{"uncaught stale go", Start::Uncaught, {"go:6"}, "", 0, 0, true, false},
        RaceCase{"uncaught release twice",
                 Start::Uncaught,
                 {"pen_release", "pen_release"},
                 "null",
                 1,
                 1,
                 false,
                 false},
        RaceCase{"uncaught catch", Start::Uncaught, {"pen_catch"}, "true", 0, 0, true, true},
        RaceCase{"uncaught flush", Start::Uncaught, {"flush"}, "", 1, 1, false, false},
        RaceCase{"uncaught discard", Start::Uncaught, {"pen_discard"}, kNothing, 0, 0, true, false},
        RaceCase{"uncaught send", Start::Uncaught, {"pen_send"}, kNothing, 0, 0, true, false},
        RaceCase{"uncaught keep", Start::Uncaught, {"pen_coop"}, kNothing, 0, 0, true, false},
        RaceCase{"uncaught export", Start::Uncaught, {"pen_export"}, kNothing, 0, 0, true, false},
        RaceCase{"catch then go", Start::Uncaught, {"pen_catch", "go:7"}, "", 0, 0, true, true},
        RaceCase{
            "go then catch", Start::Uncaught, {"go:7", "pen_catch"}, "false", 1, 1, false, false},
        RaceCase{
            "catch twice", Start::Uncaught, {"pen_catch", "pen_catch"}, "false", 0, 0, true, true},
        RaceCase{"caught go", Start::Caught, {"go:7"}, "", 0, 0, true, true},
        RaceCase{"caught release", Start::Caught, {"pen_release"}, "null", 0, 0, true, true},
        RaceCase{"caught flush", Start::Caught, {"flush"}, "", 0, 1, false, false},
        RaceCase{"caught discard twice",
                 Start::Caught,
                 {"pen_discard", "pen_discard"},
                 kNothing,
                 0,
                 1,
                 false,
                 false},
        RaceCase{"caught send then keep",
                 Start::Caught,
                 {"pen_send", "pen_coop"},
                 kNothing,
                 1,
                 1,
                 false,
                 false},
        RaceCase{"caught keep", Start::Caught, {"pen_coop"}, "null", 0, 1, false, false},
        RaceCase{"caught export then discard",
                 Start::Caught,
                 {"pen_export", "pen_discard"},
                 kNothing,
                 0,
                 1,
                 false,
                 false},
        RaceCase{"flush then catch",
                 Start::Uncaught,
                 {"flush", "pen_catch"},
                 "false",
                 1,
                 1,
                 false,
                 false}),
    [](const auto& i) { return tarvo::testing::case_name(i.param.name); });

// --- the exits -------------------------------------------------------------

enum class Kind { Cut, CoopEdit };

struct ExitCase {
  const char* name;
  Kind kind;
  std::string op;  // a command, "flush", or "pen_export"
  std::string args;
  size_t new_waiting;
  size_t new_archived;
  int clipboard;     // 0 none, 1 unmarked, 2 marked
  const char* park;  // the park reason, or "" for none
  bool answer_null;
  bool target_gone = false;  // no window of another program to deliver into
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class PenExit : public PenTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(PenExit, WhereTheSnipEndsUp) {
  const ExitCase& c = GetParam();
  // The target of a Coop delivery cannot be found on the fake: the edit
  // stays waiting and the delivery's error is the answer.
  if (c.kind == Kind::Cut) {
    hold(true);
  } else {
    std::string id = stored_snip();
    ASSERT_TRUE(call("pen_edit_coop", fmt::format(R"({{"id":"{}"}})", id)).resolved);
  }
  if (c.target_gone) {
    settings::reset_last_foreign_window();
    windows.remove_window(kEditor);
  }
  clipboard.image.reset();
  coop::CoopData before = data();
  ::testing::internal::CaptureStdout();
  platform::fake::FakeAnswer a;
  if (c.op == "flush") {
    flush_pen(app);
    a.resolved = true;
    a.json = "null";
  } else if (c.op == "pen_export") {
    fake.host.save_answer = std::nullopt;
    a = export_now();
  } else {
    a = call(c.op, c.args);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  coop::CoopData after = data();
  EXPECT_EQ(after.waiting.size() - before.waiting.size(), c.new_waiting);
  EXPECT_EQ(after.archived.size() - before.archived.size(), c.new_archived);
  if (c.clipboard == 0) {
    EXPECT_FALSE(clipboard.image);
  } else {
    ASSERT_TRUE(clipboard.image);
    const uint8_t red = clipboard.image->rgba[(8 * 16 + 8) * 4];
    EXPECT_EQ(red == 0xd9, c.clipboard == 2) << int(red);
  }
  if (*c.park)
    EXPECT_NE(out.find(fmt::format("Tarvo park_overlay({})", c.park)), std::string::npos) << out;
  else
    EXPECT_EQ(out.find("Tarvo park_overlay("), std::string::npos) << out;
  EXPECT_EQ(a.resolved && a.json == "null", c.answer_null) << a.error;
  if (!c.answer_null) {
    EXPECT_NE(out.find("Tarvo note: " + a.error), std::string::npos) << out;
  }
  for (const coop::CoopSnip& s : after.waiting) EXPECT_EQ(s.id.empty(), false);
  EXPECT_FALSE(held());
  EXPECT_FALSE(snipping());
  EXPECT_FALSE(overlay->keyboard_grabbed);
}

const char* kKeep = R"({"marks":[{"w":1,"pts":[[8,8]]}]})";
const char* kArchive = R"({"marks":[{"w":1,"pts":[[8,8]]}],"dest":"archive"})";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PenExit,
    ::testing::Values(
        // A cut sent: the pen pair (edit waiting, original in Postmarks).
        ExitCase{"cut send", Kind::Cut, "pen_send", kKeep, 1, 1, 2, "", true},
        ExitCase{"cut keep", Kind::Cut, "pen_coop", kKeep, 1, 1, 2, "", true},
        ExitCase{"cut archive", Kind::Cut, "pen_coop", kArchive, 0, 1, 2, "", true},
        ExitCase{"cut discard", Kind::Cut, "pen_discard", "{}", 1, 0, 1, "pen-discard", true},
        ExitCase{"cut export cancel", Kind::Cut, "pen_export", "", 1, 0, 2, "pen-export", true},
        ExitCase{"cut flush", Kind::Cut, "flush", "", 1, 0, 1, "pen-flush-caught", true},
        ExitCase{"coop send", Kind::CoopEdit, "pen_send", kKeep, 1, 0, 2, "pen-send-coop-edit",
                 true},
        // The delivery's error is the answer, and the new edit stays waiting.
        ExitCase{"coop send nowhere", Kind::CoopEdit, "pen_send", kKeep, 1, 0, 2,
                 "pen-send-coop-edit", false, true},
        ExitCase{"coop keep", Kind::CoopEdit, "pen_coop", kKeep, 1, 0, 2, "pen-coop-edit", true},
        ExitCase{"coop archive", Kind::CoopEdit, "pen_coop", kArchive, 0, 1, 2, "pen-coop-edit",
                 true},
        ExitCase{"coop discard", Kind::CoopEdit, "pen_discard", "{}", 0, 0, 0, "pen-discard", true},
        ExitCase{"coop export cancel", Kind::CoopEdit, "pen_export", "", 1, 0, 2, "pen-export",
                 true},
        ExitCase{"coop flush", Kind::CoopEdit, "flush", "", 0, 0, 1, "pen-flush-caught", true}),
    [](const auto& i) { return tarvo::testing::case_name(i.param.name); });

TEST_F(PenTest, AKeepThatTheCoopCannotStoreIsAnsweredAndNoted) {
  hold(true);
  // The Coop's folder cannot take files.
  auto folder = coop::coop_dirs(app);
  ASSERT_TRUE(folder);
  fs::remove_all(*folder);
  std::ofstream(*folder) << "not a folder";
  ::testing::internal::CaptureStdout();
  auto a = call("pen_coop", kMarks);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(a.resolved);
  EXPECT_FALSE(a.error.empty());
  EXPECT_NE(out.find("Tarvo note: " + html_escape(a.error)), std::string::npos) << out;
  EXPECT_EQ(out.find("Tarvo fly_courier(coop)"), std::string::npos) << out;
  ASSERT_TRUE(clipboard.image);  // the marked copy is not lost
  EXPECT_EQ(clipboard.image->rgba[(8 * 16 + 8) * 4], 0xd9);
}

// --- the editor's keys -----------------------------------------------------

TEST_F(PenTest, TheEditorHoldsTheKeyboardUntilItCloses) {
  struct Case {
    const char* name;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"discard", [&] { call("pen_discard"); }},
      {"send", [&] { call("pen_send", kMarks); }},
      {"flush", [&] { flush_pen(app); }},
      {"export",
       [&] {
         fake.host.save_answer = std::nullopt;
         fake.log.clear();
         export_now();
         auto log = fake.log.entries();
         auto released = std::find(log.begin(), log.end(), "overlay: release_keyboard");
         auto dialog = std::find_if(log.begin(), log.end(), [](const std::string& e) {
           return e.rfind("save dialog", 0) == 0;
         });
         ASSERT_NE(dialog, log.end());
         EXPECT_LT(released, dialog);  // or the dialog gets no keys
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold(false, 3);
    ASSERT_EQ(call("pen_catch").json, "true");
    EXPECT_TRUE(overlay->keyboard_grabbed);
    EXPECT_TRUE(overlay->focused);
    // The page's colour picker opens: it needs the keys, and the window
    // manager focuses it. Closed, the editor takes both back.
    app::handle_window_event(app, {"overlay", platform::WindowEventKind::PickerOpened});
    EXPECT_FALSE(overlay->keyboard_grabbed);
    overlay->focused = false;
    app::handle_window_event(app, {"overlay", platform::WindowEventKind::PickerClosed});
    EXPECT_TRUE(overlay->keyboard_grabbed);
    EXPECT_TRUE(overlay->focused);
    c.close();
    EXPECT_FALSE(overlay->keyboard_grabbed);
    // A picker closing after the editor is gone takes nothing.
    app::handle_window_event(app, {"overlay", platform::WindowEventKind::PickerClosed});
    EXPECT_FALSE(overlay->keyboard_grabbed);
  }
}

// Under X11 no window is in front while the overlay holds the keyboard:
// every exit hands it back to the window the cut came from.
TEST_F(PenTest, EveryExitOfTheEditorGivesTheKeysBackToTheOrigin) {
  struct Case {
    const char* name;
    std::function<void()> exit;
    bool coop_bound = false;
  };
  const Case cases[] = {
      {"discard", [&] { call("pen_discard"); }},
      {"send", [&] { call("pen_send", kMarks); }},
      {"send to the Coop", [&] { call("pen_send", kMarks); }, true},
      {"keep", [&] { call("pen_coop", kMarks); }},
      {"archive", [&] { call("pen_coop", R"({"marks":[],"dest":"archive"})"); }},
      {"export",
       [&] {
         fake.host.save_answer = std::nullopt;
         export_now();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows.set_foreground_window(kEditor);
    app.state<settings::SettingsState>().lock()->settings.destinations["editor.exe"] =
        c.coop_bound ? "never" : "always";
    ASSERT_TRUE(session_cut());
    EXPECT_EQ(held()->coop_bound, c.coop_bound);
    ASSERT_EQ(call("pen_catch").json, "true");
    ASSERT_EQ(windows.foreground_window(), std::nullopt);  // as X11 reports it
    c.exit();
    fake.host.run_posted();
    EXPECT_FALSE(held());
    EXPECT_EQ(windows.foreground_window(), kEditor);
  }
}

// The window in front when the program started was never a switch: the
// hook knows no outside window, and the keys go back where the cut came from.
TEST_F(PenTest, TheKeysGoBackToTheCutsOriginWhenNoSwitchWasSeen) {
  settings::reset_last_foreign_window();
  ASSERT_TRUE(session_cut());
  ASSERT_EQ(call("pen_catch").json, "true");
  ASSERT_EQ(windows.foreground_window(), std::nullopt);
  call("pen_discard");
  fake.host.run_posted();
  EXPECT_EQ(windows.foreground_window(), kEditor);
}

// A cut made while no window is in front (the keys were not handed back)
// still knows where it came from, and so can be delivered.
TEST_F(PenTest, ACutWithNoWindowInFrontTakesTheLastOutsideWindowAsItsOrigin) {
  ASSERT_TRUE(session_cut());
  ASSERT_EQ(call("pen_catch").json, "true");
  windows.fail_set_foreground("refused");
  ::testing::internal::CaptureStderr();
  call("pen_discard");
  (void)::testing::internal::GetCapturedStderr();
  windows.fail_set_foreground(std::nullopt);
  ASSERT_EQ(windows.foreground_window(), std::nullopt);
  reset_hook();
  ASSERT_TRUE(session_cut());
  EXPECT_EQ(held()->origin_window, kEditor);
  EXPECT_FALSE(held()->coop_bound);
}

// The window in front since before start-up, then a click on the desktop:
// nothing reads as in front and no switch was ever seen.
TEST_F(PenTest, ACutWithNothingInFrontComesFromTheWindowInFrontAtStartUp) {
  platform::fake::FakeForeground tracker{fake.log};
  app.platform().foreground = &tracker;
  settings::reset_last_foreign_window();
  settings::foreground_hook_loop(app);
  windows.set_foreground_window(std::nullopt);
  ASSERT_TRUE(session_cut());
  EXPECT_EQ(held()->origin_window, kEditor);
  EXPECT_FALSE(held()->coop_bound);
  app.platform().foreground = nullptr;
}

// A Coop snip opened before any cut or switch: the keys go back to the
// window in front since start-up.
TEST_F(PenTest, AStoredSnipsKeysGoBackToTheWindowInFrontSinceStartUp) {
  constexpr platform::WindowId kOther = 88;
  add_app_window(kOther, 880, "/usr/bin/other", {0, 0, 800, 600}, "other");
  platform::fake::FakeForeground tracker{fake.log};
  app.platform().foreground = &tracker;
  settings::reset_last_foreign_window();
  windows.set_foreground_window(kOther);
  settings::foreground_hook_loop(app);
  std::string id = stored_snip();
  ASSERT_TRUE(call("pen_edit_coop", fmt::format(R"({{"id":"{}"}})", id)).resolved);
  windows.set_foreground_window(std::nullopt);  // our editor holds the keys
  ASSERT_TRUE(call("pen_discard").resolved);
  fake.host.run_posted();
  EXPECT_EQ(windows.foreground_window(), kOther);
  app.platform().foreground = nullptr;
}

// --- opening a Coop snip ---------------------------------------------------

TEST_F(PenTest, EditingAStoredSnipFirstSendsACountdownOnThenOpensTheEditor) {
  std::string id = stored_snip();
  ASSERT_TRUE(session_cut());
  pointer.monitor_list = {platform::fake::FakePointer::monitor(0, 0, 1920, 1080, true),
                          platform::fake::FakePointer::monitor(1920, 0, 1280, 720)};
  pointer.cursor = Point{2000, 50};
  const uint64_t generation = capture::snip_flags().generation.load();
  auto a = call("pen_edit_coop", fmt::format(R"({{"id":"{}"}})", id));
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(deliveries(), 1u);  // the counted cut went on first
  PenHold h = *held();
  EXPECT_TRUE(h.caught);
  EXPECT_EQ(h.coop_id, id);
  EXPECT_FALSE(h.origin_window);
  EXPECT_EQ(h.method, coop::CaptureMethod::Fast);
  EXPECT_TRUE(snipping());
  EXPECT_GT(capture::snip_flags().generation.load(), generation);
  EXPECT_EQ(overlay->position, (Point{1920, 0}));
  EXPECT_TRUE(logged("overlay: set_size 1280x720"));
  EXPECT_FALSE(overlay->ignore_cursor);
  EXPECT_EQ(evals(overlay).back(), fmt::format("window.__tarvoPenEdit && window.__tarvoPenEdit("
                                               "\"tarvo-pen://localhost/pen.jpg?t={}\", 16, 16)",
                                               h.token));
  EXPECT_TRUE(overlay->keyboard_grabbed);
  EXPECT_EQ(serve_pen_image(app, {}).status, 200);
  // A second open while the editor is up changes nothing.
  EXPECT_EQ(call("pen_edit_coop", fmt::format(R"({{"id":"{}"}})", id)).error,
            "a snip is already in progress");
  EXPECT_EQ(held()->token, h.token);
}

TEST_F(PenTest, AnEditorThatCannotOpenGivesThePenUp) {
  struct Case {
    const char* name;
    std::function<std::string()> setup;  // answers the id to open
    std::string error;                   // empty: any text
  };
  const Case cases[] = {
      {"unknown id", [] { return std::string("nope"); }, "snip not found in the Coop"},
      {"text snip",
       [&] {
         EXPECT_TRUE(coop::enqueue_text(app, "hello", std::nullopt));
         return last_waiting().id;
       },
       "snip not found in the Coop"},
      {"missing file",
       [&] {
         std::string id = stored_snip();
         fs::remove(*last_waiting().image_path);
         return id;
       },
       ""},
      {"no monitor",
       [&] {
         pointer.monitor_list = {};
         return stored_snip();
       },
       "no primary monitor found"},
      {"page hook fails",
       [&] {
         overlay->failing.insert("eval");
         return stored_snip();
       },
       "eval failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer.monitor_list = {platform::fake::FakePointer::monitor(0, 0, 1920, 1080, true)};
    overlay->failing.clear();
    std::string id = c.setup();
    ::testing::internal::CaptureStdout();
    auto a = call("pen_edit_coop", fmt::format(R"({{"id":"{}"}})", id));
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(a.resolved);
    if (!c.error.empty()) {
      EXPECT_EQ(a.error, c.error);
    }
    EXPECT_FALSE(a.error.empty());
    EXPECT_FALSE(held());
    EXPECT_FALSE(snipping());
    EXPECT_FALSE(overlay->keyboard_grabbed);
    EXPECT_NE(out.find("Tarvo park_overlay(pen-edit-open-failed)"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tarvo::pen
