/*
 * Checks how text reaches another window: focus goes back to the origin, the focused element is
 * given time to settle, and the text is then typed or pasted with a key chord. Deliveries that
 * paste borrow the clipboard and must hand it back. Most tests hold keys or script failures on the
 * fakes, then compare the exact order of key events in the log and the fake time spent. One test
 * uses real threads and real sleep, because it checks locking.
 */
#include "delivery/focus_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "delivery_world.h"

namespace tarvo::delivery {
namespace {

using platform::Key;
using testing::DeliveryWorld;
using testing::element;
using testing::kNotes;
using testing::kSlack;

// Picks the entries that start with "input: " and cuts off those seven characters. It reads the
// whole log, so a test with two deliveries must clear the log in between.
std::vector<std::string> input_lines(DeliveryWorld& w) {
  std::vector<std::string> out;
  for (const std::string& e : w.fake.log.entries())
    if (e.rfind("input: ", 0) == 0) out.push_back(e.substr(7));
  return out;
}

// Success is reported only after the 120 ms wait, once the foreground window is the requested one.
TEST(RestoreOriginFocus, VerifiesAfter120ms) {
  DeliveryWorld w;
  uint64_t t0 = w.now();
  EXPECT_TRUE(restore_origin_focus(w.app, kSlack));
  EXPECT_EQ(w.now() - t0, 120u);
  EXPECT_TRUE(w.fake.log.contains("windows.set_foreground 81"));
}

// The refusal is noticed by looking at the foreground after the same wait: Notes, 0x70, is still
// there.
TEST(RestoreOriginFocus, RefusedWindowNamesBothHandles) {
  DeliveryWorld w;
  w.windows.fail_set_foreground(std::string("refused"));
  uint64_t t0 = w.now();
  Status s = restore_origin_focus(w.app, kSlack);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "origin window did not regain focus (foreground=0x70, origin=0x51)");
  EXPECT_EQ(w.now() - t0, 120u);

  // No foreground window at all is printed as handle 0x0.
  w.windows.set_foreground_window(std::nullopt);
  EXPECT_EQ(restore_origin_focus(w.app, kSlack).error(),
            "origin window did not regain focus (foreground=0x0, origin=0x51)");
}

// A zero handle counts as no window, and both cases fail before the 120 ms wait.
TEST(RestoreOriginFocus, NoWindow) {
  DeliveryWorld w;
  EXPECT_EQ(restore_origin_focus(w.app, std::nullopt).error(), "no origin window recorded");
  EXPECT_EQ(restore_origin_focus(w.app, 0).error(), "no origin window recorded");
  EXPECT_FALSE(w.fake.log.contains("sleep 120"));
}

// The user usually still holds part of the hotkey when the paste starts. The code waits up to 1200
// ms for a release, then lets go of the key itself, sends the chord and presses the key again.
TEST(PasteKeys, AHeldModifierIsLetGoOfForTheChordAndPressedAgain) {
  struct Case {
    Key held;
    uint64_t want_wait;
    std::vector<std::string> lines;
  } cases[] = {
      {Key::Alt, 1200,
       {"Alt let go", "Control down", "V down", "V up", "Control up", "Alt taken up again"}},
      {Key::Shift, 1200,
       {"Shift let go", "Control down", "V down", "V up", "Control up", "Shift taken up again"}},
      {Key::Super, 1200,
       {"Super let go", "Control down", "V down", "V up", "Control up", "Super taken up again"}},
      // The chord's own modifier is left held: Ctrl+V is the same with it,
      // and the user may be pressing a shortcut of their own meanwhile.
      {Key::Control, 0, {"Control down", "V down", "V up", "Control up"}},
  };
  for (const Case& c : cases) {
    DeliveryWorld w;
    // Marks the key as held on the fake keyboard only, so the press adds no line to the input log.
    w.keys.press(c.held);
    uint64_t t0 = w.now();
    EXPECT_TRUE(send_paste_keys(w.app));
    EXPECT_EQ(w.now() - t0, c.want_wait) << c.lines.front();
    // The target sees exactly Ctrl+V, and the user's hold goes on after it.
    EXPECT_EQ(input_lines(w), c.lines);
    // The hold must be restored, or the system would think the key is up while the user's finger
    // is still on it.
    EXPECT_TRUE(w.keys.key_down(c.held)) << c.lines.front();
  }
}

// Letting go is checked, not assumed: the key still reads as held, so Ctrl+V would arrive as
// Ctrl+Alt+V. The let-go is undone and the chord is left out.
TEST(PasteKeys, AHoldThatCannotBeLetGoOfSendsNoChord) {
  DeliveryWorld w;
  w.input.keyboard = nullptr;  // the release does not reach the held key
  w.keys.press(Key::Alt);
  Status s = send_paste_keys(w.app);
  EXPECT_EQ(s.error(), "a modifier key stayed held");
  EXPECT_EQ(input_lines(w), (std::vector<std::string>{"Alt let go", "Alt taken up again"}));
}

TEST(PasteKeys, ReleasedModifierEndsTheWait) {
  DeliveryWorld w;
  w.keys.press(Key::Alt);
  // The callback runs as the fake clock advances inside the wait, so no second thread is needed.
  w.fake.clock.after(100, [&] { w.keys.release(Key::Alt); });
  uint64_t t0 = w.now();
  EXPECT_TRUE(send_paste_keys(w.app));
  EXPECT_EQ(w.now() - t0, 100u);  // five 20 ms polls
}

TEST(PasteKeys, FailingLetterStillReleasesCtrl) {
  DeliveryWorld w;
  // The flag is true for a press and false for a release. Here pressing V fails, so there is no V
  // up, but Control is already down and must come up again or it would stay stuck.
  w.input.failing.insert({Key::V, true});
  Status s = send_paste_keys(w.app);
  EXPECT_EQ(s.error(), "the key event was refused");
  EXPECT_EQ(input_lines(w), (std::vector<std::string>{"Control down", "V down", "Control up"}));
  EXPECT_TRUE(w.input.held().empty());
}

TEST(PasteKeys, FailingReleaseIsReportedAndRetriedAtTheEnd) {
  DeliveryWorld w;
  w.input.failing.insert({Key::Control, false});
  // Replaces the default refusal text, which shows that the reported error comes from the failed
  // release.
  w.input.key_error = "release refused";
  EXPECT_EQ(send_paste_keys(w.app).error(), "release refused");
  // The instance lets go of what it still holds when it is dropped.
  EXPECT_EQ(input_lines(w), (std::vector<std::string>{"Control down", "V down", "V up",
                                                      "Control up", "Control up"}));
}

// Control never went down, so there is nothing to release and no letter may follow.
TEST(PasteKeys, FailingCtrlSendsNothingElse) {
  DeliveryWorld w;
  w.input.failing.insert({Key::Control, true});
  EXPECT_FALSE(send_paste_keys(w.app));
  EXPECT_EQ(input_lines(w), std::vector<std::string>{"Control down"});
}

TEST(CopyKeys, UseTheLetterC) {
  DeliveryWorld w;
  EXPECT_TRUE(send_copy_keys(w.app));
  EXPECT_EQ(input_lines(w),
            (std::vector<std::string>{"Control down", "C down", "C up", "Control up"}));
}

// Unlike the paste chord, typing also waits for Control, since letters typed under it would act as
// shortcuts. If the key is still held at 3 seconds, nothing is typed.
TEST(TypeText, WaitsForEveryModifierUpTo3s) {
  {
    DeliveryWorld w;
    w.keys.press(Key::Control);
    w.fake.clock.after(1000, [&] { w.keys.release(Key::Control); });
    EXPECT_TRUE(type_text(w.app, "h\u00e9llo"));
    EXPECT_EQ(w.input.typed(), std::vector<std::string>{"h\u00e9llo"});
  }
  {
    DeliveryWorld w;
    w.keys.press(Key::Control);
    uint64_t t0 = w.now();
    EXPECT_EQ(type_text(w.app, "x").error(), "a modifier key stayed held");
    EXPECT_GE(w.now() - t0, 3000u);
    // Leaves a little room for the poll that crosses the limit.
    EXPECT_LT(w.now() - t0, 3040u);
    EXPECT_TRUE(w.input.typed().empty());
  }
}

// Only the pair is folded: a lone CR stays as it is, and the closing "\n\r\n" becomes two line
// breaks, not one or three.
TEST(TypeText, ACrLfPairIsOneLineBreak) {
  DeliveryWorld w;
  ASSERT_TRUE(type_text(w.app, "one\r\ntwo\rthree\n\r\n"));
  EXPECT_EQ(w.input.typed(), std::vector<std::string>{"one\ntwo\rthree\n\n"});
}

// A typed line break would run the line in a shell, so a terminal gets the text as a paste, with
// Shift+Insert in place of Ctrl+V.
TEST(DeliverText, ATerminalGetsItsPasteKeyNeverTypedLines) {
  DeliveryWorld w;
  // The focused element is not scripted for this part; the window's xterm.exe is what marks it as
  // a terminal.
  w.add(0x7E, 31, "C:\\Apps\\xterm.exe", "bash");
  w.keys.press(Key::Alt);  // still held from the hotkey
  ASSERT_TRUE(deliver_text(w.app, platform::WindowId(0x7E), "echo one\r\necho two\n"));
  EXPECT_TRUE(w.input.typed().empty());
  EXPECT_TRUE(w.fake.log.contains("clipboard: set_paste_text private echo one\necho two\n"));
  // Both selections are given back once the terminal has read them.
  EXPECT_TRUE(w.fake.log.contains("clipboard: keep+primary"));
  EXPECT_TRUE(w.fake.log.contains("clipboard: give_back"));
  EXPECT_EQ(w.clipboard.selection, std::nullopt);
  EXPECT_EQ(input_lines(w),
            (std::vector<std::string>{"Alt let go", "Shift down", "Insert down", "Insert up",
                                      "Shift up", "Alt taken up again"}));
  EXPECT_TRUE(w.fake.log.contains("clipboard: wait_fetched_after 1 1000"));

  // A refused clipboard sends no key at all.
  w.fake.log.clear();
  // One refused write is enough to stop the delivery. A chord sent anyway would paste whatever the
  // clipboard held before.
  w.clipboard.fail_writes = 1;
  EXPECT_FALSE(deliver_text(w.app, platform::WindowId(0x7E), "ls"));
  EXPECT_TRUE(input_lines(w).empty());

  // A short line into a text field has the text typed, once the user let go
  // of Alt.
  w.keys.release(Key::Alt);
  w.focus.script({element("Edit", "Message")});
  ASSERT_TRUE(deliver_text(w.app, kNotes, "a b"));
  EXPECT_EQ(w.input.typed(), std::vector<std::string>{"a b"});
}

// Typing is kept for short single-line text in a readable text field; the other cases go through
// the clipboard. The 14 characters of the first case are typed and 201 are pasted, so the length
// limit lies somewhere from 14 to 200.
TEST(DeliverText, PastedInOnePieceWhereTypingWouldChangeItOrLeaveTheField) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<platform::FocusedElement> field;  // none: nothing readable has the focus
    bool typed;
  } cases[] = {
      {"a short line into a field", "see you at ten", element("Edit", "Message"), true},
      {"a Tab would move the focus", "first\tsecond", element("Edit", "Message"), false},
      {"a line break may be indented", "one\r\n\ttwo\nthree", element("Edit", "Message"),
       false},
      {"a long line keeps the user waiting", std::string(201, 'x'), element("Edit", "Message"),
       false},
      {"a canvas takes letters as shortcuts", "brush", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryWorld w;
    if (c.field) w.focus.script({*c.field});
    // Another program's rich copy is on the clipboard.
    w.clipboard.text = "the user's copy";
    w.clipboard.formats = {"text/html", "application/rtf"};
    // Marks the content as another program's. It must still read that way afterwards, with its
    // text and both rich formats.
    w.clipboard.own = false;
    ASSERT_TRUE(deliver_text(w.app, kNotes, c.text));
    if (c.typed) {
      EXPECT_EQ(w.input.typed(), std::vector<std::string>{c.text});
      // Typing leaves the clipboard alone, so there is nothing to give back.
      EXPECT_EQ(w.clipboard.writes, 0);
      continue;
    }
    EXPECT_TRUE(w.input.typed().empty());
    // The line-break pair is folded before pasting too, while the Tab that indents the second line
    // survives.
    std::string pasted = c.text == "one\r\n\ttwo\nthree" ? "one\n\ttwo\nthree" : c.text;
    EXPECT_TRUE(w.fake.log.contains("clipboard: set_text private " + pasted));
    EXPECT_EQ(input_lines(w), (std::vector<std::string>{"Control down", "V down", "V up",
                                                        "Control up"}));
    // Given back, every form, once the target read the round.
    EXPECT_TRUE(w.fake.log.contains("clipboard: wait_fetched_after 1 2000"));
    EXPECT_EQ(w.clipboard.text, std::optional<std::string>("the user's copy"));
    EXPECT_EQ(w.clipboard.formats, (std::vector<std::string>{"text/html", "application/rtf"}));
    EXPECT_FALSE(w.clipboard.own);
  }
}

// Both texts hold a line break, which sends them down the paste path. Sending the chord does not
// count as delivery until something has read the text.
TEST(DeliverText, APasteNothingReadOrAClipboardTakenIsNoDelivery) {
  {
    DeliveryWorld w;
    w.clipboard.text = "the user's copy";
    // Nothing fetches the text, so the call fails, yet the user's copy is still put back.
    w.clipboard.fetched = false;
    Status s = deliver_text(w.app, kNotes, "two\nlines");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "the paste was not taken: nothing read the text");
    EXPECT_EQ(w.clipboard.text, std::optional<std::string>("the user's copy"));
  }
  {
    // Taken by another program after each write: no chord goes out.
    DeliveryWorld w;
    // Two stolen writes use up both attempts: the first is retried once, then the call gives up
    // before any key is sent.
    w.clipboard.stolen_writes = 2;
    Status s = deliver_text(w.app, kNotes, "two\nlines");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), kClipboardTaken);
    EXPECT_TRUE(input_lines(w).empty());
    EXPECT_EQ(w.clipboard.writes, 2);
  }
}

TEST(TypeText, PassesTheSynthesisersErrorOn) {
  DeliveryWorld w;
  w.input.type_error = "typing the text failed";
  EXPECT_EQ(type_text(w.app, "x").error(), "typing the text failed");
}

// Each type_text call must finish before another starts, or the two texts would mix in the target.
// Which thread goes first is left open.
TEST(TypeText, TwoThreadsNeverInterleave) {
  DeliveryWorld w;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  w.input.on_type = [&](const std::string&) {
    // fetch_add returns the count before the addition, so anything but zero means the other thread
    // is inside. The 30 ms of real sleep gives an overlap time to show.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    inside.fetch_sub(1);
  };
  std::thread a([&] { (void)type_text(w.app, "first"); });
  std::thread b([&] { (void)type_text(w.app, "second"); });
  a.join();
  b.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(w.input.typed().size(), 2u);
}

// A text field or terminal is accepted at the first reading, while a code field or no field must
// persist before it is believed. Seven readings have six gaps of 110 ms, which gives 660 ms.
TEST(WaitFocusSettled, PersistenceByKind) {
  struct Case {
    platform::FocusedElement reading;
    FocusKind kind;
    size_t reads;  // at 0, 110, 220, ... ms: the first at or after the limit answers
  } cases[] = {
      {element("Edit", "Message"), FocusKind::TextField, 1},
      {element("Pane", "Terminal"), FocusKind::Terminal, 1},
      {element("Edit", "Editor content"), FocusKind::CodeField, 4},  // 330 ms
      {element("Pane", ""), FocusKind::NoTextField, 7},              // 660 ms
  };
  for (const Case& c : cases) {
    DeliveryWorld w;
    // One scripted reading serves every poll, so the element looks unchanged for as long as the
    // wait lasts.
    w.focus.script({c.reading});
    uint64_t t0 = w.now();
    FocusReading r = wait_focus_settled(w.app);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(w.fake.log.count("focus: read"), c.reads) << c.reading.name;
    EXPECT_EQ(w.now() - t0, (c.reads - 1) * 110) << c.reading.name;
  }
}

// This is why an empty pane is not believed at once: the field shows up at the third reading, at
// 220 ms, and ends the wait early.
TEST(WaitFocusSettled, AFieldThatAppearsLateIsTaken) {
  DeliveryWorld w;
  w.focus.script({element("Pane", ""), element("Pane", ""), element("Edit", "Message")});
  EXPECT_EQ(wait_focus_settled(w.app), (FocusReading{FocusKind::TextField, "Message"}));
  EXPECT_EQ(w.fake.log.count("focus: read"), 3u);
}

}  // namespace
}  // namespace tarvo::delivery
