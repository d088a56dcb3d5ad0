/*
 * Checks how snips waiting in the Coop are put into another application's window, one at a time,
 * as a batch, or again at their recorded destination, and how the user's answer about a landing
 * becomes a destination rule. A test builds a CoopWorld, queues snips through the coop enqueue
 * functions and names the target by feeding the foreground callback. Scripted focus elements,
 * failing clipboard writes and refused keys then steer the delivery. Results are read back from
 * the Coop's waiting and archived lists, from the fake clipboard and input, and from the log. A
 * single delivery needs the aim first, while a resend finds its window by itself.
 */
#include "delivery/redeliver.h"

#include <gtest/gtest.h>

#include "coop/enqueue.h"
#include "delivery/deliver.h"
#include "delivery/deliver_many_pump.h"
#include "delivery/target_query.h"
#include "delivery_world.h"
#include "perch/session_state.h"
#include "platform/fake/fake_foreground.h"
#include "settings/foreground.h"

namespace tarvo::delivery {
namespace {

using coop::CaptureMethod;
using coop::SnipOutcome;
using platform::WindowId;
using namespace testing;

// Adds a terminal window and the session state to the shared world. The last foreign window is
// kept outside the app, as its reset takes no argument, so the destructor clears it; without that,
// the next test could start with this one's target.
struct CoopWorld : DeliveryWorld {
  CoopWorld() {
    app.manage<perch::SessionState>(perch::SessionState{});
    add(kTerm, 31, "C:\\Apps\\xterm.exe", "bash");
  }
  ~CoopWorld() { settings::reset_last_foreign_window(); }

  static constexpr WindowId kTerm = 0x7E;

  // Queues a 3x2 image and returns the id of the last waiting entry, which relies on new snips
  // going to the end of the list. The default outcome, Undeliverable, is one that no successful
  // delivery records, so a later change of outcome must come from the delivery under test.
  std::string add_image(std::optional<std::string> target = "notes.exe",
                        SnipOutcome outcome = SnipOutcome::Undeliverable) {
    fake.clock.advance(5);  // ids come from the clock
    EXPECT_TRUE(coop::enqueue_snip(app, image(3, 2), "slack.exe", std::move(target), outcome,
                                   CaptureMethod::Fast));
    return coop().waiting.back().id;
  }
  std::string add_text(const std::string& text) {
    fake.clock.advance(5);
    EXPECT_TRUE(coop::enqueue_text(app, text, "notes.exe"));
    return coop().waiting.back().id;
  }
  void aim(WindowId w) { settings::foreground_event_callback(app, w); }
  // Returns a pointer into the snapshot member, which the next call replaces, so use the result
  // before calling again. It is null once the snip has left the waiting list, as a delivered text
  // does.
  const coop::CoopSnip* waiting(const std::string& id) {
    snapshot = coop();
    for (const auto& s : snapshot.waiting)
      if (s.id == id) return &s;
    return nullptr;
  }
  // Counts presses of V, refused ones included. Pastes into a terminal go by Insert and don't show
  // up here.
  size_t pastes() { return fake.log.count("input: V down"); }
  coop::CoopData snapshot;
};

// Runs each target twice in a fresh world, once as a direct capture and once as a snip already
// waiting in the Coop, and expects the same outcome from both. Delivered needs either an always
// rule outside a browser or a smart target with a text field in focus; an always rule for a
// browser and the ask tier both end as Unconfirmed.
TEST(LandingVerdict, TheSameTableOnBothRoads) {
  struct Case {
    WindowId target;
    std::function<void(CoopWorld&)> setup;
    SnipOutcome outcome;
  } cases[] = {
      {kSlack, nullptr, SnipOutcome::Delivered},                         // always
      {kChrome, [](CoopWorld& w) { w.change([](auto& s) { s.destinations["chrome.exe"] = "always"; }); },
       SnipOutcome::Unconfirmed},                                        // always, a browser
      {kChrome, [](CoopWorld& w) {
         w.change([](auto& s) { s.destinations["chrome.exe"] = "smart"; });
         w.focus.script({element("Edit", "Message")});
       },
       SnipOutcome::Delivered},                                          // smart browser, field
      {kCode, [](CoopWorld& w) { w.focus.script({element("Edit", "Message")}); },
       SnipOutcome::Delivered},                                          // smart
      {kNotes, nullptr, SnipOutcome::Unconfirmed},                       // ask
  };
  for (const Case& c : cases) {
    for (bool from_coop : {false, true}) {
      SCOPED_TRACE(fmt::format("target {:#x}, {}", c.target, from_coop ? "coop" : "capture"));
      CoopWorld w;
      if (c.setup) c.setup(w);
      if (from_coop) {
        std::string id = w.add_image();
        w.aim(c.target);
        ASSERT_TRUE(deliver_coop_snip(w.app, id));
        EXPECT_EQ(w.waiting(id)->outcome, c.outcome);
      } else {
        // The capture road starts with Notes in front, so for every target but Notes itself the
        // delivery has to switch windows first.
        w.windows.set_foreground_window(kNotes);
        deliver_snip(w.app, image(2, 2), c.target, false, std::nullopt, std::nullopt, false, false,
                     CaptureMethod::Fast);
        // A direct capture has no id beforehand, but it is filed in the Coop too, so the last
        // waiting entry carries its outcome.
        EXPECT_EQ(w.coop().waiting.back().outcome, c.outcome);
      }
    }
  }
  // An unreadable executable name: pasted as ask, unconfirmed, target kept.
  CoopWorld w;
  w.add(0x98, 40, "", "?");
  std::string id = w.add_image("notes.exe");
  w.aim(0x98);
  ASSERT_TRUE(deliver_coop_snip(w.app, id));
  EXPECT_EQ(w.waiting(id)->outcome, SnipOutcome::Unconfirmed);
  EXPECT_EQ(w.waiting(id)->target, std::optional<std::string>("notes.exe"));
}

// Each case makes one stage of the delivery refuse, and the clipboard flag tells how far it got. A
// missing target, a never tier or a busy clipboard ends it before the image is written; a failed
// focus switch, an unsuitable field or a refused key comes later, so the image is already there
// for the user to paste by hand.
TEST(CoopDeliver, RefusalsLeaveTheSnipAsItWas) {
  struct Case {
    const char* what;
    WindowId target;
    std::function<void(CoopWorld&)> setup;
    std::string error;
    bool clipboard;  // the image is on the clipboard afterwards
  } cases[] = {
      {"no target", 0, nullptr, "no target window in focus", false},
      {"never", kFiles, nullptr, "that app can't take a paste \u2014 click a text field first", false},
      {"clipboard", kSlack, [](CoopWorld& w) { w.clipboard.fail_writes = 5; },
       "the clipboard is busy \u2014 another app is holding it. Try again.", false},
      {"focus", kSlack, [](CoopWorld& w) { w.windows.fail_set_foreground("no"); },
       "origin window did not regain focus (foreground=0x70, origin=0x51)", true},
      {"code field", kCode, [](CoopWorld& w) { w.focus.script({element("Edit", "Editor content")}); },
       "that's a code field \u2014 click into Code's chat box first", true},
      {"terminal", CoopWorld::kTerm, [](CoopWorld& w) { w.focus.script({element("Terminal", "")}); },
       "that's a terminal \u2014 click a text field first", true},
      // The terminal rule decides, also where the accessibility layer does not
      // read the terminal's role.
      {"no field", CoopWorld::kTerm, nullptr, "that's a terminal \u2014 click a text field first", true},
      {"always terminal", CoopWorld::kTerm,
       [](CoopWorld& w) { w.change([](auto& s) { s.destinations["xterm.exe"] = "always"; }); },
       "that's a terminal \u2014 click a text field first", true},
      {"paste", kSlack, [](CoopWorld& w) { w.input.failing.insert({platform::Key::V, true}); },
       "the key event was refused", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoopWorld w;
    std::string id = w.add_image();
    // Notes is put in front so that the refused switch in the focus case leaves a known window
    // there: its message quotes 0x70 as the foreground and 0x51, Slack, as the origin.
    w.windows.set_foreground_window(kNotes);
    if (c.target) w.aim(c.target);
    // Setup runs after the snip is queued and the window aimed, so an injected failure can meet
    // only the delivery itself.
    if (c.setup) c.setup(w);
    Status s = coop_deliver(w.app, id);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(w.waiting(id)->outcome, SnipOutcome::Undeliverable);
    EXPECT_EQ(w.clipboard.image.has_value(), c.clipboard);
    // The refused key press is still logged, hence one V in that case. In the others the refusal
    // has to come before any paste key goes out.
    EXPECT_EQ(w.pastes(), c.error == "the key event was refused" ? 1u : 0u);
  }
}

// An image stays in the waiting list after delivery, with its outcome and target rewritten
// (notes.exe becomes slack.exe), while a delivered text moves to the archive.
TEST(CoopDeliver, DeliveredStampsAndCountsTextIsTypedAnywhere) {
  CoopWorld w;
  w.change([](auto& s) { s.context_stamp = true; });
  std::string id = w.add_image();
  w.aim(kSlack);
  ASSERT_TRUE(coop_deliver(w.app, id));
  EXPECT_EQ(w.waiting(id)->outcome, SnipOutcome::Delivered);
  EXPECT_EQ(w.waiting(id)->target, std::optional<std::string>("slack.exe"));
  ASSERT_EQ(w.input.typed().size(), 1u);
  // The match stops just before the time of day, because this test doesn't fix the clock or the
  // time zone.
  EXPECT_NE(w.input.typed()[0].find("[snip \u00b7 Slack \u00b7 "), std::string::npos);
  EXPECT_TRUE(w.clipboard.marked);
  EXPECT_EQ(w.settings().coach_clean_deliveries, 1u);

  // A text round goes into a never destination too, then to Postmarks.
  std::string text = w.add_text("typed words");
  // The refusal table shows an image turned away from this same window. The text gets in because
  // it is typed and needs no paste.
  w.aim(kFiles);
  w.focus.script({element("Edit", "Name")});
  ASSERT_TRUE(coop_deliver(w.app, text));
  EXPECT_EQ(w.input.typed().back(), "typed words");
  EXPECT_EQ(w.waiting(text), nullptr);
  EXPECT_EQ(w.coop().archived.back().outcome, SnipOutcome::Delivered);
}

// A typed line break would reach the shell as the end of a command, so text for a terminal goes
// through the clipboard, marked private, and is pasted with Insert. The CRLF is reduced to a
// single LF on the way. One text goes alone and one as a batch, so both paths must keep the rule,
// which gives two Insert presses and no V.
TEST(CoopDeliver, TextRoundsIntoATerminalArePastedNeverTyped) {
  CoopWorld w;
  std::string one = w.add_text("make test\r\nrm -rf build");
  std::string two = w.add_text("second");
  w.aim(CoopWorld::kTerm);
  ASSERT_TRUE(coop_deliver(w.app, one));
  ASSERT_EQ(*testing::deliver_many_to_end(w.app, {two}), 1u);
  EXPECT_TRUE(w.input.typed().empty());
  EXPECT_TRUE(w.fake.log.contains("clipboard: set_paste_text private make test\nrm -rf build"));
  EXPECT_TRUE(w.fake.log.contains("clipboard: set_paste_text private second"));
  EXPECT_EQ(w.fake.log.count("input: Insert down"), 2u);
  EXPECT_EQ(w.pastes(), 0u);
  EXPECT_EQ(w.coop().archived.size(), 2u);
}

// The user's window has been in front since before the program started:
// no switch to it was seen, yet the Coop's deliveries go there, until it
// closes.
TEST(CoopDeliver, TheWindowInFrontSinceStartUpIsTheTarget) {
  CoopWorld w;
  platform::fake::FakeForeground tracker{w.fake.log};
  w.app.platform().foreground = &tracker;
  w.windows.set_foreground_window(kSlack);
  // Slack is already in front when the loop starts, so the loop itself has to take it as the
  // target; no foreground event is fed in by this test.
  settings::foreground_hook_loop(w.app);
  std::string id = w.add_text("first words");
  w.focus.script({element("Edit", "Message")});
  ASSERT_TRUE(coop_deliver(w.app, id));
  ASSERT_EQ(w.input.typed().size(), 1u);
  EXPECT_EQ(w.input.typed().back(), "first words");
  EXPECT_EQ(coop_deliver_target(w.app).name, "Slack");

  w.windows.remove_window(kSlack);
  std::string left = w.add_text("after it closed");
  EXPECT_EQ(coop_deliver(w.app, left).error(), "no target window in focus");
  EXPECT_FALSE(coop_deliver_target(w.app).has_target);
  // The tracker is a local declared after the world, so it is destroyed first. Clearing the
  // pointer keeps the platform from holding a dead object while the world is torn down.
  w.app.platform().foreground = nullptr;
}

// A batch returns the number of rounds that went in. Stopping early still counts as success once
// something was delivered, while a refusal before the first round is an error.
TEST(CoopDeliverMany, SkipStopAndCount) {
  {
    CoopWorld w;
    EXPECT_EQ(*testing::deliver_many_to_end(w.app, {}), 0u);  // even with no target
    // The id "x" doesn't exist, yet the error is about the target, so the target is checked before
    // the ids.
    EXPECT_EQ(testing::deliver_many_to_end(w.app, {"x"}).error(), "no target window in focus");
  }
  {
    // A missing file is skipped; a clipboard refusal on the third stops the batch.
    CoopWorld w;
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(w.add_image());
    std::filesystem::remove(*w.waiting(ids[1])->image_path);
    w.aim(kSlack);
    int round = 0;
    // The first V is for ids[0]; ids[1] has lost its file and sends no key, so the second V is for
    // ids[2]. Clipboard writes fail from then on: ids[3] can't be written and ends the batch,
    // ids[4] isn't tried, and the count is 2.
    w.input.on_key = [&](platform::Key k, bool down) {
      if (k == platform::Key::V && down && ++round == 2) w.clipboard.fail_writes = 5;
    };
    Result<uint64_t> n = testing::deliver_many_to_end(w.app, ids);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(w.waiting(ids[0])->outcome, SnipOutcome::Delivered);
    EXPECT_EQ(w.waiting(ids[1])->outcome, SnipOutcome::Undeliverable);
    EXPECT_EQ(w.waiting(ids[2])->outcome, SnipOutcome::Delivered);
    EXPECT_EQ(w.waiting(ids[3])->outcome, SnipOutcome::Undeliverable);
    EXPECT_EQ(w.waiting(ids[4])->outcome, SnipOutcome::Undeliverable);
    // Each pasted round waits for the target to fetch it before the next one.
    EXPECT_EQ(w.fake.log.count("clipboard: wait_fetched 1000"), 2u);
    EXPECT_EQ(w.settings().coach_clean_deliveries, 1u);  // once for the batch
  }
  {
    // A never tier refuses a mixed batch and types a batch of text only.
    CoopWorld w;
    std::string t1 = w.add_text("one"), img = w.add_image(), t2 = w.add_text("two");
    w.aim(kFiles);
    w.focus.script({element("Edit", "Name")});
    // The tier is checked against the whole batch before the first round. Although t1 could be
    // typed here on its own, nothing may go out, and so both texts are still waiting for the next
    // call.
    EXPECT_EQ(testing::deliver_many_to_end(w.app, {t1, img, t2}).error(),
              "that app can't take a paste \u2014 click a text field first");
    EXPECT_TRUE(w.input.typed().empty());
    Result<uint64_t> n = testing::deliver_many_to_end(w.app, {t1, t2});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(w.input.typed(), (std::vector<std::string>{"one", "two"}));
  }
  {
    // A typing error stops the batch; what came before still counts.
    CoopWorld w;
    std::string img = w.add_image(), t1 = w.add_text("one");
    w.aim(kNotes);
    w.focus.script({element("Edit", "Message")});
    // The image goes in by paste and isn't touched by the typing error. It counts as 1 even though
    // its outcome is only Unconfirmed, and the text stays in the waiting list.
    w.input.type_error = "typing refused";
    EXPECT_EQ(*testing::deliver_many_to_end(w.app, {img, t1}), 1u);
    EXPECT_EQ(w.waiting(img)->outcome, SnipOutcome::Unconfirmed);
    EXPECT_NE(w.waiting(t1), nullptr);
  }
}

// A resend goes by the recorded executable name and ignores the current aim, which is on Notes
// here while Slack is brought forward. Names match without regard to case, and the recorded
// spelling, SLACK.exe, is kept.
TEST(CoopResend, FindsTheRecordedApplicationsFirstWindow) {
  CoopWorld w;
  std::string none = w.add_image(std::nullopt);
  EXPECT_EQ(coop_resend(w.app, none).error(), "this snip has no recorded destination");
  std::string gone = w.add_image("teams.exe");
  EXPECT_EQ(coop_resend(w.app, gone).error(), "Teams isn't open right now");

  w.add(0x55, 11, "C:\\Apps\\slack.exe", "second");  // a later window of the same app
  std::string id = w.add_image("SLACK.exe", SnipOutcome::Unconfirmed);
  w.aim(kNotes);
  ASSERT_TRUE(coop_resend(w.app, id));
  EXPECT_EQ(w.fake.log.count("windows.set_foreground 81"), 1u);  // 0x51, the first one
  EXPECT_EQ(w.waiting(id)->outcome, SnipOutcome::Delivered);
  EXPECT_EQ(w.waiting(id)->target, std::optional<std::string>("SLACK.exe"));
  EXPECT_TRUE(w.input.typed().empty());  // no stamp after a resend
  EXPECT_EQ(w.settings().coach_clean_deliveries, 0u);

  // A text snip gets the same refusal as an image without a target, even though add_text names
  // notes.exe when queuing it.
  std::string text = w.add_text("t");
  w.change([](auto& s) { s.destinations.clear(); });
  EXPECT_EQ(coop_resend(w.app, text).error(), "this snip has no recorded destination");
}

// A landing that failed teaches never. One that worked teaches always, except that a terminal gets
// smart and a browser gets no rule at all. The outcome follows the answer in each case, also where
// no rule is written.
TEST(CoopTeach, RulesByTheRecordedTarget) {
  struct Case {
    const char* target;
    bool landed;
    std::optional<std::string> rule;
    SnipOutcome outcome;
  } cases[] = {
      {"WindowsTerminal.exe", true, "smart", SnipOutcome::Delivered},
      {"XTERM.exe", true, "smart", SnipOutcome::Delivered},
      {"chrome.exe", true, std::nullopt, SnipOutcome::Delivered},
      {"chrome.exe", false, "never", SnipOutcome::Undeliverable},
      {"notes.exe", true, "always", SnipOutcome::Delivered},
      {"notes.exe", false, "never", SnipOutcome::Undeliverable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.target, c.landed));
    CoopWorld w;
    std::string id = w.add_image(c.target, SnipOutcome::Unconfirmed);
    ASSERT_TRUE(coop_teach(w.app, id, c.landed));
    // This is a copy, so looking up a missing key below adds an empty entry here and not in the
    // settings. Rules are stored under the lower-case name: XTERM.exe is found as xterm.exe.
    auto d = w.settings().destinations;
    std::string key = ascii_lower(c.target);
    if (c.rule)
      EXPECT_EQ(d[key], *c.rule);
    else
      EXPECT_TRUE(d.empty());
    EXPECT_EQ(w.waiting(id)->outcome, c.outcome);
  }
}

}  // namespace
}  // namespace tarvo::delivery
