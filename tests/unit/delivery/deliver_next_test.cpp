/*
 * Drives the deliver-next trigger, which takes one waiting round from the Coop per press and types
 * or pastes it into the application in front. The trigger only starts the work; the round runs
 * when the fake host's posted tasks are run, and until then a busy flag drops further presses.
 * Rounds that land are moved to the archive, and refused ones stay waiting with a note for the
 * user.
 */
#include "delivery/deliver_next.h"

#include <gtest/gtest.h>

#include "coop/enqueue.h"
#include "delivery_world.h"
#include "perch/session_state.h"
#include "settings/foreground.h"

namespace tarvo::delivery {
namespace {

using coop::SnipOutcome;
using namespace testing;

// The session state has to be managed by the app before the first press, so the constructor does
// it.
struct NextWorld : DeliveryWorld {
  NextWorld() {
    app.manage<perch::SessionState>(perch::SessionState{});
    // A short line is typed only into a text field.
    focus.script({element("Edit", "Message")});
  }
  // The last outside window is kept outside this object, so without the reset it would carry over
  // into the next test.
  ~NextWorld() { settings::reset_last_foreign_window(); }
  // Runs one press to its end and returns what it printed, stdout first and then stderr. The
  // posted task must run before the captures are closed, or the round's lines would be missed.
  std::string press() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    trigger_deliver_next(app);
    fake.host.run_posted();
    std::string out = ::testing::internal::GetCapturedStdout();
    return out + ::testing::internal::GetCapturedStderr();
  }
};

TEST(DeliverNext, OnePressOneRoundAndBusyDropsTheSecond) {
  NextWorld w;
  ASSERT_TRUE(coop::enqueue_text(w.app, "first", std::nullopt));
  // A later time for the second entry keeps the two apart; the oldest one is delivered first.
  w.fake.clock.advance(5);
  ASSERT_TRUE(coop::enqueue_text(w.app, "second", std::nullopt));
  trigger_deliver_next(w.app);
  EXPECT_TRUE(deliver_next_busy());
  trigger_deliver_next(w.app);  // dropped, not queued
  // The second press started no task of its own, so a single task was logged for two presses.
  EXPECT_EQ(w.fake.log.count("task"), 1u);
  w.fake.host.run_posted();
  EXPECT_FALSE(deliver_next_busy());
  EXPECT_EQ(w.input.typed(), std::vector<std::string>{"first"});
  EXPECT_EQ(w.coop().archived.back().outcome, SnipOutcome::Delivered);
}

TEST(DeliverNext, RoundsAndTheirLines) {
  {
    NextWorld w;
    EXPECT_NE(w.press().find("Tarvo note: The Coop's empty"), std::string::npos);
    EXPECT_FALSE(deliver_next_busy());
  }
  {
    // Typed even into a never destination.
    NextWorld w;
    // The never setting holds back images only; a text round is still typed.
    settings::foreground_event_callback(w.app, kFiles);
    ASSERT_TRUE(coop::enqueue_text(w.app, "words", std::nullopt));
    w.press();
    EXPECT_EQ(w.input.typed(), std::vector<std::string>{"words"});
  }
  {
    // Into the terminal in front: pasted by its own key, with our window or
    // none reading as the foreground the last outside window counts.
    for (std::optional<platform::WindowId> front :
         {std::optional<platform::WindowId>(0x7E), std::optional<platform::WindowId>()}) {
      NextWorld w;
      w.add(0x7E, 31, "/usr/bin/xterm.exe", "bash");
      settings::foreground_event_callback(w.app, 0x7E);
      // With no foreground window the target can only come from the outside window recorded just
      // above.
      w.windows.set_foreground_window(front);
      ASSERT_TRUE(coop::enqueue_text(w.app, "two\nlines", std::nullopt));
      w.press();
      EXPECT_TRUE(w.input.typed().empty());
      EXPECT_TRUE(w.fake.log.contains("clipboard: set_paste_text private two\nlines"));
      EXPECT_EQ(w.clipboard.selection, std::nullopt);  // given back
      // Text for a terminal is pasted in one piece with the Insert key and not typed, so its line
      // break is not sent as a key press.
      EXPECT_EQ(w.fake.log.count("input: Insert down"), 1u);
      EXPECT_EQ(w.coop().archived.back().outcome, SnipOutcome::Delivered);
    }
  }
  {
    NextWorld w;
    ASSERT_TRUE(coop::enqueue_text(w.app, "words", std::nullopt));
    w.input.type_error = "typing refused";
    std::string out = w.press();
    EXPECT_NE(out.find("Tarvo deliver-next: type failed, round stays waiting: typing refused"),
              std::string::npos);
    EXPECT_NE(out.find("That delivery didn't land. It's still in the Coop"), std::string::npos);
    // A failed round must not leave the queue, or the user's text would be lost.
    EXPECT_EQ(w.coop().waiting.size(), 1u);
  }
  {
    // A refused image round stays waiting, told on screen in words for its
    // case.
    NextWorld w;
    ASSERT_TRUE(coop::enqueue_snip(w.app, image(2, 2), std::nullopt, std::nullopt,
                                   SnipOutcome::Undeliverable, coop::CaptureMethod::Fast));
    settings::foreground_event_callback(w.app, kFiles);
    std::string out = w.press();
    EXPECT_NE(out.find("Tarvo deliver-next: that app can't take a paste"), std::string::npos);
    EXPECT_NE(out.find("Tarvo note: Explorer is set to Never \u2014 the snip stays in the Coop"),
              std::string::npos);
    EXPECT_EQ(w.coop().waiting.size(), 1u);
    settings::foreground_event_callback(w.app, kSlack);
    // Five refusals use up every try of the image write, so the round fails before any paste.
    w.clipboard.fail_writes = 5;
    out = w.press();
    EXPECT_NE(out.find("Tarvo note: <span class=\"bad\">That snip didn't land: the clipboard is "
                       "busy"),
              std::string::npos);
    EXPECT_EQ(w.coop().waiting.size(), 1u);
    w.clipboard.fail_writes = 0;
    // Into an ask-tier application: unconfirmed, and still moved on.
    settings::foreground_event_callback(w.app, kNotes);
    // An outcome that can't be confirmed still counts as a finished round; if it stayed waiting,
    // the next press would paste it again.
    w.press();
    ASSERT_EQ(w.coop().waiting.size(), 0u);
    EXPECT_EQ(w.coop().archived.back().outcome, SnipOutcome::Unconfirmed);
  }
}

}  // namespace
}  // namespace tarvo::delivery
