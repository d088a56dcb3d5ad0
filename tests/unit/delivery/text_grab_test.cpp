/*
 * Checks the grab of selected text from another application: the clipboard is saved, copy keys are
 * sent, the new text is read and the old content is put back. In a GrabWorld a key hook plays the
 * application in front and changes the fake clipboard when the copy keys arrive. The first tests
 * call grab_selected_text and compare its result with what the clipboard really holds. Later ones
 * go through the thread function and the trigger, which add the filing in the Coop, the notes to
 * the user and the rule of one grab at a time. In a terminal no key may be sent and the selection
 * is read instead.
 */
#include "delivery/text_grab.h"

#include <gtest/gtest.h>

#include "delivery/classify.h"
#include "delivery_world.h"
#include "settings/foreground.h"

namespace tarvo::delivery {
namespace {

using namespace testing;
using platform::Key;
using Kind = GrabResult::Kind;

enum class Before { Text, Image, Empty, Files };
enum class Copy { NewText, Unchanged, NonText };

const char* name(Before b) {
  switch (b) {
    case Before::Text: return "text";
    case Before::Image: return "image";
    case Before::Empty: return "empty";
    case Before::Files: return "files";
  }
  return "?";
}
const char* name(Copy c) {
  switch (c) {
    case Copy::NewText: return "new text";
    case Copy::Unchanged: return "unchanged";
    case Copy::NonText: return "non-text";
  }
  return "?";
}

struct GrabWorld : DeliveryWorld {
  // The application in front answers Ctrl+C (or Ctrl+Shift+C) as told.
  void on_copy(std::function<void()> copy) {
    // Acts on the press of C and only while Control is down, so the modifier has to go down first.
    // Shift is allowed but not required, which covers both copy shortcuts.
    input.on_key = [this, copy](Key k, bool down) {
      auto held = input.held();
      if (k == Key::C && down && held.count(Key::Control)) {
        copied_with_shift = held.count(Key::Shift) > 0;
        copy();
      }
    };
  }
  void before(Before b) {
    switch (b) {
      case Before::Text:
        clipboard.text = "old words";
        break;
      case Before::Image:
        clipboard.image = image(2, 2);
        break;
      // Nothing to set up: without one of the other cases the fake clipboard holds no content.
      case Before::Empty:
        break;
      case Before::Files:
        clipboard.other_content = true;
        break;
    }
  }
  bool copied_with_shift = false;
};

// Runs all 24 combinations of old content, copy result and restore success. The kind depends on
// the copy alone, whereas the restored flag must agree with the actual clipboard, so a failed
// restore has to be admitted.
TEST(TextGrab, SnapshotCopyRestoreMatrix) {
  for (Before b : {Before::Text, Before::Image, Before::Empty, Before::Files})
    for (Copy c : {Copy::NewText, Copy::Unchanged, Copy::NonText})
      for (bool restore_ok : {true, false}) {
        SCOPED_TRACE(fmt::format("before {}, copy {}, restore {}", name(b), name(c),
                                 restore_ok ? "ok" : "fails"));
        GrabWorld w;
        w.before(b);
        w.on_copy([&] {
          if (c == Copy::NewText) {
            w.clipboard.text = "  hello \n";
            w.clipboard.image.reset();
            w.clipboard.other_content = false;
          } else if (c == Copy::NonText) {
            w.clipboard.text.reset();
            w.clipboard.image = image(5, 5);
          }
          // The failures are switched on inside the copy, after the old content was saved, so they
          // can hit only the restore. Clears fail as well, because an empty clipboard is restored
          // by clearing it.
          if (!restore_ok) {
            w.clipboard.fail_writes = 99;
            w.clipboard.fail_clears = 99;
          }
        });
        GrabResult r = grab_selected_text(w.app, false);

        const bool grabbed = c == Copy::NewText;
        EXPECT_EQ(r.kind, grabbed ? Kind::Grabbed : Kind::Nothing);
        if (grabbed) {
          EXPECT_EQ(r.text, "hello");
        }
        // What the clipboard must hold for "restored" to be true.
        bool back = false;
        switch (b) {
          case Before::Text:
            back = w.clipboard.text == std::optional<std::string>("old words");
            break;
          case Before::Image:
            // The width tells the user's 2x2 image from the 5x5 one that the non-text copy leaves
            // behind.
            back = w.clipboard.image && w.clipboard.image->width == 2 && !w.clipboard.text;
            break;
          case Before::Empty:
            back = !w.clipboard.text && !w.clipboard.image && !w.clipboard.other_content;
            break;
          case Before::Files:
            back = w.clipboard.other_content;
            break;
        }
        EXPECT_EQ(r.restored, back);
        // The user's own content goes back unmarked.
        EXPECT_EQ(w.fake.log.count("clipboard: mark"), 0u);
        // Holds even with failing writes: the old text is still in place, so reporting it as
        // restored needs no write.
        if (b == Before::Text && c == Copy::Unchanged) {
          EXPECT_TRUE(r.restored);  // nothing had to be put back
          EXPECT_EQ(w.fake.log.count("clipboard: set_text plain old words"), 0u);
        }
        // Polling every 20 ms gives up 300 ms after the keys.
        if (c != Copy::NewText && b != Before::Text) {
          // Only a lower bound, as time spent before the keys were sent is on the clock too.
          EXPECT_GE(w.now(), 300u);
        }
      }
}

TEST(TextGrab, ARichCopyGoesBackWithEveryForm) {
  GrabWorld w;
  w.clipboard.text = "formatted words";
  w.clipboard.formats = {"text/html", "application/rtf", "application/x-openoffice-embed-source"};
  w.on_copy([&] {
    w.clipboard.text = "grabbed";
    // The copy wipes the extra formats, so finding all three afterwards proves they were saved and
    // written back with the text.
    w.clipboard.formats.clear();
  });
  GrabResult r = grab_selected_text(w.app, false);
  EXPECT_EQ(r.text, "grabbed");
  EXPECT_TRUE(r.restored);
  EXPECT_EQ(w.clipboard.text, std::optional<std::string>("formatted words"));
  EXPECT_EQ(w.clipboard.formats,
            (std::vector<std::string>{"text/html", "application/rtf",
                                      "application/x-openoffice-embed-source"}));
}

TEST(TextGrab, TheLimitIsTenThousandCharacters) {
  for (size_t n : {size_t(10000), size_t(10001)}) {
    GrabWorld w;
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "\u00e9";  // two bytes each: characters count
    // The spaces around the text bring the copy to n + 2 characters. With n at 10,000 it is still
    // accepted, so trimming comes before the length check; with 10,001 the reported count is the
    // trimmed one.
    w.on_copy([&] { w.clipboard.text = " " + text + " "; });
    GrabResult r = grab_selected_text(w.app, false);
    if (n == 10000) {
      EXPECT_EQ(r.kind, Kind::Grabbed);
      EXPECT_EQ(r.text, text);
    } else {
      EXPECT_EQ(r.kind, Kind::TooLong);
      EXPECT_EQ(r.chars, n);
    }
    EXPECT_TRUE(r.restored);
  }
}

// The comparison is made after trimming, so "  hello  " equals the old "hello". The copy did
// change the clipboard, though, and the exact old text has to be put back.
TEST(TextGrab, SameTextAsBeforeIsNothing) {
  GrabWorld w;
  w.clipboard.text = "hello";
  w.on_copy([&] { w.clipboard.text = "  hello  "; });  // the selection was the old text
  GrabResult r = grab_selected_text(w.app, false);
  EXPECT_EQ(r.kind, Kind::Nothing);
  EXPECT_TRUE(r.restored);
  EXPECT_EQ(w.clipboard.text, std::optional<std::string>("hello"));
}

TEST(TextGrab, WaitsForTheHotkeyThenReadsWithABoundedWait) {
  GrabWorld w;
  // Alt is never released, so both waits run to their full length, and the grab then goes ahead
  // all the same.
  w.keys.press(Key::Alt);
  w.on_copy([&] { w.clipboard.text = "x"; });
  GrabResult r = grab_selected_text(w.app, false);
  EXPECT_EQ(r.kind, Kind::Grabbed);
  // 3 s for the hotkey, then up to 1.2 s more in the copy keys' own wait.
  EXPECT_GE(w.now(), 4200u);
  EXPECT_GE(w.fake.log.count("clipboard: read_text 500"), 1u);
  EXPECT_EQ(w.fake.log.count("clipboard: get_text"), 0u);
}

// In a terminal Ctrl+C interrupts the running program, so the selection is read directly. It gets
// the same trimming and limit as a copied text: blanks alone are nothing, and 10,001 characters
// are too long and return no text.
TEST(TextGrab, ATerminalGetsNoKeyAndItsSelectionIsRead) {
  struct Case {
    std::optional<std::string> selected;
    Kind want;
    std::string text;
  } cases[] = {
      {"  ls -l \n", Kind::Grabbed, "ls -l"},
      {std::nullopt, Kind::Nothing, ""},
      {" \t", Kind::Nothing, ""},
      {std::string(10001, 'x'), Kind::TooLong, ""},
  };
  for (const Case& c : cases) {
    GrabWorld w;
    w.keys.press(Key::Alt);  // the hotkey, still held: nothing waits for it
    w.clipboard.text = "the user's own";
    w.clipboard.selection = c.selected;
    // Would replace the user's text if a copy key were sent after all, so the clipboard check
    // below would catch it.
    w.on_copy([&] { w.clipboard.text = "copied"; });
    GrabResult r = grab_selected_text(w.app, true);
    EXPECT_EQ(r.kind, c.want);
    EXPECT_EQ(r.text, c.text);
    EXPECT_TRUE(r.restored);
    for (const std::string& e : w.fake.log.entries())  // no key, so nothing is interrupted
      EXPECT_NE(e.rfind("input: ", 0), 0u) << e;
    EXPECT_EQ(*w.clipboard.text, "the user's own");
    // Putting back the same text would count as a write too; the clipboard must not be touched at
    // all.
    EXPECT_EQ(w.clipboard.writes, 0);
  }
}

TEST(TextGrab, OurOwnSnipGoesBackWithItsPrivacyMarks) {
  for (bool own : {true, false}) {
    GrabWorld w;
    ASSERT_TRUE(w.clipboard.set_image(std::make_shared<platform::Image>(image(4, 4)), true, 20));
    // set_image has just stored the picture as private. Overriding both flags makes the same
    // content look like another program's, and the restore must then not add a privacy mark that
    // wasn't there.
    w.clipboard.own = own;  // false: another program wrote it, unmarked
    w.clipboard.is_private = own;
    w.on_copy([&] {
      w.clipboard.image.reset();
      w.clipboard.text = "words";
    });
    GrabResult r = grab_selected_text(w.app, false);
    ASSERT_EQ(r.kind, Kind::Grabbed);
    EXPECT_TRUE(r.restored);
    ASSERT_TRUE(w.clipboard.image);
    EXPECT_EQ(w.clipboard.image->width, 4u);
    EXPECT_EQ(w.clipboard.is_private, own);
  }
}

// When the Coop can't store the grab, the clipboard holds the only copy. The old words are
// therefore not put back, and the grabbed text stays there, marked private.
TEST(TextGrab, AGrabTheCoopCannotKeepStaysOnTheClipboardAndSaysSo) {
  GrabWorld w;
  w.break_coop();
  w.clipboard.text = "old words";
  w.on_copy([&] { w.clipboard.text = "precious"; });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  grab_text_thread(w.app, "notes.exe", false);
  // Runs the posted work before the captures end, so its output is part of what is checked.
  w.fake.host.run_posted();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string errs = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errs.find("left on clipboard only"), std::string::npos) << errs;
  EXPECT_EQ(*w.clipboard.text, "precious");  // so that line and the note hold
  EXPECT_TRUE(w.clipboard.is_private);
  EXPECT_NE(out.find("it\u2019s only on your clipboard"), std::string::npos) << out;
  EXPECT_EQ(out.find("wouldn't take it"), std::string::npos) << out;
}

// A stored grab that was also restored is silent, and each other result has its own note. Failing
// to restore doesn't stop the text from being stored, but a text over the limit is not stored
// either way.
TEST(TextGrab, TheThreadStoresAGrabAndSpeaksTheNotes) {
  struct Case {
    const char* what;
    std::function<void(GrabWorld&)> copy;
    bool stored;
    const char* note;
  } cases[] = {
      {"grabbed, restored", [](GrabWorld& w) { w.clipboard.text = "hi"; }, true, nullptr},
      {"grabbed, not restored",
       [](GrabWorld& w) {
         w.clipboard.text = "hi";
         // The clipboard was empty before the grab, so putting it back means clearing it, and this
         // makes that step fail.
         w.clipboard.fail_clears = 9;
       },
       true, "Tarvo note: <span class=\"bad\">Grabbed, but your clipboard kept the text</span>"},
      {"nothing", [](GrabWorld&) {}, false, "Tarvo note: Nothing selected"},
      {"too long",
       [](GrabWorld& w) { w.clipboard.text = std::string(10001, 'a'); },
       false, "Tarvo note: <span class=\"bad\">That grab is over 10,000 characters</span>"},
      {"too long, not restored",
       [](GrabWorld& w) {
         w.clipboard.text = std::string(10001, 'a');
         w.clipboard.fail_clears = 9;
       },
       false,
       "Tarvo note: <span class=\"bad\">Over 10,000 characters, and your clipboard kept it</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrabWorld w;
    w.on_copy([&] { c.copy(w); });
    ::testing::internal::CaptureStdout();
    grab_text_thread(w.app, "notes.exe", false);
    std::string out = ::testing::internal::GetCapturedStdout();
    auto d = w.coop();
    ASSERT_EQ(d.waiting.size(), c.stored ? 1u : 0u);
    EXPECT_EQ(w.event_lines(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(d.waiting[0].kind, coop::SnipKind::Text);
      EXPECT_EQ(d.waiting[0].method, coop::CaptureMethod::Text);
      // Gathered, since a grab only collects the text and sends it nowhere.
      EXPECT_EQ(d.waiting[0].outcome, coop::SnipOutcome::Gathered);
      EXPECT_EQ(d.waiting[0].source, std::optional<std::string>("notes.exe"));
    }
    if (c.note)
      EXPECT_NE(out.find(c.note), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("Tarvo note"), std::string::npos) << out;
  }
}

// The trigger posts the work as a task and marks the grab busy at once. A second trigger before
// the task has run is dropped, not queued, so one task is logged and one snip is stored.
TEST(TextGrab, OneGrabAtATimeFromTheWindowInFront) {
  GrabWorld w;
  w.windows.add_window({0x42, 4242, "C:\\Tarvo\\tarvo.exe", "Coop", std::nullopt, true});
  settings::foreground_event_callback(w.app, kSlack);
  w.windows.set_foreground_window(0x42);  // our own window: the last foreign one is the source
  w.on_copy([&] { w.clipboard.text = "hi"; });
  ::testing::internal::CaptureStdout();
  trigger_text_grab(w.app);
  EXPECT_TRUE(text_grab_busy());
  trigger_text_grab(w.app);  // dropped while the first runs
  EXPECT_EQ(w.fake.log.count("task"), 1u);
  w.fake.host.run_posted();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(text_grab_busy());
  auto d = w.coop();
  ASSERT_EQ(d.waiting.size(), 1u);
  EXPECT_EQ(d.waiting[0].source, std::optional<std::string>("slack.exe"));
  // GrabWorld doesn't clear the last foreign window by itself, so the test has to, or the next one
  // would inherit Slack.
  settings::reset_last_foreign_window();
}

// Three signs can mark a terminal: a known executable name, a focused element with the terminal
// role in the window's own process, or an entry in the catalog.
TEST(TextGrab, TerminalByExecutableOrByTheFocusedRole) {
  GrabWorld w;
  w.add(0x77, 21, "C:\\Apps\\xterm.exe", "bash");
  w.add(0x78, 22, "C:\\Apps\\shellhost.exe", "zsh");
  EXPECT_TRUE(is_terminal_window(w.app, 0x77, "xterm.exe"));
  EXPECT_FALSE(is_terminal_window(w.app, 0x78, "shellhost.exe"));
  w.focus.sighting = platform::FocusSighting{element("Terminal", ""), 22};
  EXPECT_TRUE(is_terminal_window(w.app, 0x78, "shellhost.exe"));
  w.focus.sighting->pid = 21;  // another program's focus says nothing of this one
  EXPECT_FALSE(is_terminal_window(w.app, 0x78, "shellhost.exe"));
  EXPECT_EQ(w.fake.log.count("focus: read"), 0u);  // no search of the tree
  // A terminal the desktop's application entries declare.
  w.catalog.add_terminal("shellhost.exe");
  EXPECT_TRUE(is_terminal_window(w.app, 0x78, "shellhost.exe"));
}

}  // namespace
}  // namespace tarvo::delivery
