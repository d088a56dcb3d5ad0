/*
 * Follows a snip through deliver_snip, from the choice of road to the entry left in the Coop. A
 * road may end early because of a divert, a missing origin, the destination's tier, lost focus,
 * the kind of field in focus, or a refused clipboard or key; otherwise the image is pasted and the
 * outcome is Delivered or Unconfirmed. A test builds a DeliveryWorld, scripts its fakes, makes one
 * call and then compares the result with the clipboard, the input log and the Coop's data. The
 * flight tells how it ended: land, unsure, coop or, when the Coop can't store the snip, clipboard.
 */
#include "delivery/deliver.h"

#include <gtest/gtest.h>

#include <functional>

#include "delivery_world.h"
#include "perch/save_failures.h"

namespace tarvo::delivery {
namespace {

using coop::CaptureMethod;
using coop::SnipOutcome;
using platform::WindowId;
using namespace testing;

// Named arguments for deliver_snip with defaults, so a row states only what matters to it. An
// unset origin means that no window was recorded, and an unset stamp leaves the choice to the
// settings.
struct Call {
  std::optional<WindowId> origin;
  bool gathered = false;
  std::optional<std::string> source;
  std::optional<std::string> title;
  bool full_screen = false;
  bool divert = false;
  CaptureMethod method = CaptureMethod::Fast;
  std::optional<platform::Image> original;
  std::optional<bool> stamp;
};

// The image is always 4x3, since no road here depends on its content.
DeliveryResult deliver(DeliveryWorld& w, const Call& c) {
  return deliver_snip(w.app, image(4, 3), c.origin, c.gathered, c.source, c.title, c.full_screen,
                      c.divert, c.method, c.original, c.stamp);
}

// One row for each way a delivery can end, with the effects that must go together. Gathered
// changes the recorded outcome and drops the note, but does not change where the snip goes.
TEST(DeliverSnip, RoadTable) {
  struct Case {
    const char* road;
    Call call;
    // Run after the common setup and before the call, to break or script one fake; null where the
    // defaults will do.
    std::function<void(DeliveryWorld&)> setup;
    // Whether the image is left on the clipboard. It is false for a never destination, which is
    // turned away before the write, and for a clipboard that refuses.
    bool clipboard;
    SnipOutcome outcome;
    // Source and target are recorded separately: a source given by the caller wins over the
    // origin's program, while the target is always the origin's program.
    std::optional<std::string> source, target;
    std::string flight;
    std::optional<std::string> note;
    // An empty text is found in any output, so rows without a line pass that check by themselves.
    const char* says = "";  // a line the road prints
  } cases[] = {
      {"divert",
       {.origin = kFiles, .divert = true},
       nullptr,
       true,
       SnipOutcome::Gathered,
       "explorer.exe",
       "explorer.exe",
       "coop",
       std::nullopt},
      {"no origin",
       {.source = "slack.exe"},
       nullptr,
       true,
       SnipOutcome::Undeliverable,
       "slack.exe",
       std::nullopt,
       "coop",
       std::nullopt,
       "Tarvo: no origin window recorded; routing to the Coop\n"},
      {"never",
       {.origin = kFiles},
       nullptr,
       false,
       SnipOutcome::Undeliverable,
       "explorer.exe",
       "explorer.exe",
       "coop",
       "Explorer is a no-fly zone \u2014 snip's in the Coop",
       "Tarvo: explorer.exe is a Never destination, routing to the Coop\n"},
      {"never, gathered",
       {.origin = kFiles, .gathered = true},
       nullptr,
       false,
       SnipOutcome::Gathered,
       "explorer.exe",
       "explorer.exe",
       "coop",
       std::nullopt},
      {"focus not regained",
       {.origin = kSlack, .source = "picked.exe"},
       [](DeliveryWorld& w) { w.windows.fail_set_foreground(std::string("no")); },
       true,
       SnipOutcome::Undeliverable,
       "picked.exe",
       "slack.exe",
       "coop",
       std::nullopt,
       "Tarvo: origin did not regain focus; routing to the Coop\n"},
      {"smart, code field",
       {.origin = kCode},
       [](DeliveryWorld& w) { w.focus.script({element("Edit", "Editor content")}); },
       true,
       SnipOutcome::Undeliverable,
       "Code.exe",
       "Code.exe",
       "coop",
       "That was a code field \u2014 snip's on your clipboard and in the Coop"},
      {"smart, terminal",
       {.origin = kCode},
       [](DeliveryWorld& w) { w.focus.script({element("Pane", "Terminal")}); },
       true,
       SnipOutcome::Undeliverable,
       "Code.exe",
       "Code.exe",
       "coop",
       "That was a terminal \u2014 snip's on your clipboard and in the Coop"},
      {"smart, gathered",
       {.origin = kCode, .gathered = true},
       [](DeliveryWorld& w) { w.focus.script({element("Pane", "Terminal")}); },
       true,
       SnipOutcome::Gathered,
       "Code.exe",
       "Code.exe",
       "coop",
       std::nullopt},
      {"clipboard refused",
       {.origin = kSlack},
       [](DeliveryWorld& w) { w.clipboard.fail_writes = 5; },
       false,
       SnipOutcome::Undeliverable,
       "slack.exe",
       "slack.exe",
       "coop",
       std::nullopt,
       "Tarvo: clipboard refused the image, routing to the Coop\n"},
      {"paste failed",
       {.origin = kSlack},
       [](DeliveryWorld& w) {
         // The key is refused after the image was written, so this road ends in the Coop with the
         // image still on the clipboard.
         w.input.failing.insert({platform::Key::V, true});
       },
       true,
       SnipOutcome::Undeliverable,
       "slack.exe",
       "slack.exe",
       "coop",
       std::nullopt,
       "Tarvo paste failed, routing to the Coop: the key event was refused\n"},
      {"delivered",
       {.origin = kSlack, .title = "general"},
       nullptr,
       true,
       SnipOutcome::Delivered,
       "slack.exe",
       "slack.exe",
       "land",
       std::nullopt},
      {"unconfirmed",
       {.origin = kNotes},
       nullptr,
       true,
       SnipOutcome::Unconfirmed,
       "notes.exe",
       "notes.exe",
       "unsure",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    DeliveryWorld w;
    // The stamp is switched on for all rows, so that typed text shows up exactly on the road that
    // should type it.
    w.change([](settings::Settings& s) { s.context_stamp = true; });
    if (c.setup) c.setup(w);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    DeliveryResult r = deliver(w, c.call);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string errs = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(r.flight, c.flight);
    EXPECT_EQ(r.note, c.note);
    bool landed = c.flight != std::string("coop");
    // A window is reported only when a paste went into it, whether confirmed or not.
    EXPECT_EQ(r.landed_window, landed ? c.call.origin : std::nullopt);
    EXPECT_EQ(w.clipboard.image.has_value(), c.clipboard);
    // An image left on the clipboard must be both private and marked, whichever road put it there.
    EXPECT_EQ(w.clipboard.is_private && w.clipboard.marked, c.clipboard);
    // A note comes with one request for attention, and a road without a note makes none.
    EXPECT_EQ(w.attention_requests(), c.note ? 1u : 0u);

    coop::CoopData d = w.coop();
    ASSERT_EQ(d.waiting.size(), 1u);
    EXPECT_EQ(d.waiting[0].outcome, c.outcome);
    EXPECT_EQ(d.waiting[0].source, c.source);
    EXPECT_EQ(d.waiting[0].target, c.target);
    // One call writes one event line, however it ended.
    EXPECT_EQ(w.event_lines(), 1u);

    bool land = c.flight == std::string("land");
    // Only a confirmed landing types the stamp and counts as a clean delivery. After an unsure
    // paste nothing more is typed, as the focus may not be in a text field.
    EXPECT_EQ(w.input.typed().size(), land ? 1u : 0u);
    EXPECT_EQ(w.settings().coach_clean_deliveries, land ? 1u : 0u);
    // Every road with an origin but the divert hands it the focus.
    bool focus_change = c.call.origin && !c.call.divert;
    EXPECT_EQ(
        w.fake.log.contains(fmt::format("windows.set_foreground {}", c.call.origin.value_or(0))),
        focus_change);
    EXPECT_NE((out + errs).find(c.says), std::string::npos) << out << errs;
  }
}

// Another program can take the clipboard between the write and the paste key. One lost write is
// repaired by a second; after two the snip goes to the Coop without a key press.
TEST(DeliverSnip, TheClipboardIsCheckedStillOursBeforeThePaste) {
  struct Case {
    int stolen;  // writes another program takes over at once
    std::string flight;
    int writes;
    size_t pastes;
  } cases[] = {
      {0, "land", 1, 1},
      {1, "land", 2, 1},  // written once more, then pasted
      {2, "coop", 2, 0},  // taken again: no paste of another program's content
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stolen);
    DeliveryWorld w;
    // With 1 the first write is lost and the second holds, which makes two writes and one paste.
    // With 2 both are lost and V is never pressed.
    w.clipboard.stolen_writes = c.stolen;
    DeliveryResult r = deliver(w, {.origin = kSlack});
    EXPECT_EQ(r.flight, c.flight);
    EXPECT_EQ(w.clipboard.writes, c.writes);
    EXPECT_EQ(w.fake.log.count("input: V down"), c.pastes);
    EXPECT_EQ(w.coop().waiting.back().outcome,
              c.pastes ? SnipOutcome::Delivered : SnipOutcome::Undeliverable);
  }
}

// The terminal check stands above the user's setting: even a program set to always gets no paste.
// The image stays on the clipboard for the user to paste by hand.
TEST(DeliverSnip, NoTierPastesIntoATerminal) {
  for (const char* tier : {"always", "ask", "smart"}) {
    SCOPED_TRACE(tier);
    DeliveryWorld w;
    w.add(0x7E, 31, "/usr/bin/xterm.exe", "bash");
    w.change([&](auto& s) { s.destinations["xterm.exe"] = tier; });
    DeliveryResult r = deliver(w, {.origin = WindowId(0x7E)});
    EXPECT_EQ(r.flight, "coop");
    EXPECT_EQ(r.note,
              std::optional<std::string>(
                  "That was a terminal \u2014 snip's on your clipboard and in the Coop"));
    EXPECT_EQ(w.fake.log.count("input: V down"), 0u);
    EXPECT_TRUE(w.clipboard.image.has_value());
  }
}

// Both programs have the same tier and the same focus reading, so only the program decides whether
// Escape follows the paste. Pressing it elsewhere could close or cancel something in the target.
TEST(DeliverSnip, APictureThatStaysSelectedIsLetGoOfAfterItLands) {
  for (bool office : {true, false}) {
    SCOPED_TRACE(office);
    DeliveryWorld w;
    w.add(0x5F, 41, office ? "/usr/lib/office/soffice.bin" : "/usr/bin/gimp", "Untitled 1");
    w.change([](auto& s) {
      // Destinations are looked up by the file name of the program, without its folder.
      s.destinations["soffice.bin"] = "always";
      s.destinations["gimp"] = "always";
    });
    w.focus.script({element("image", "Image1")});
    DeliveryResult r = deliver(w, {.origin = WindowId(0x5F)});
    EXPECT_EQ(r.flight, "land");
    EXPECT_EQ(w.fake.log.count("input: Escape down"), office ? 1u : 0u);
  }
}

// Focus may settle a moment after the window comes forward, so a first reading without a text
// field is not final. After 80 ms a second one decides: a pane followed by an edit field lands,
// two panes do not.
TEST(DeliverSnip, SmartReadsAgainAfter80ms) {
  struct Case {
    // Answers for successive focus reads. An error is treated like a reading without a text field,
    // so it is also retried and ends with the same note.
    std::vector<Result<platform::FocusedElement>> readings;
    std::string flight;
    std::optional<std::string> note;
  } cases[] = {
      {{element("Pane", ""), element("Edit", "Message")}, "land", std::nullopt},
      {{element("Pane", ""), element("Pane", "")},
       "coop",
       "Couldn't spot a text field in Code \u2014 it's on your clipboard and in the Coop"},
      {{err("no accessibility bus")},
       "coop",
       "Couldn't spot a text field in Code \u2014 it's on your clipboard and in the Coop"},
  };
  for (const Case& c : cases) {
    DeliveryWorld w;
    w.focus.script(c.readings);
    DeliveryResult r = deliver(w, {.origin = kCode});
    EXPECT_EQ(r.flight, c.flight);
    EXPECT_EQ(r.note, c.note);
    EXPECT_EQ(w.fake.log.count("focus: read"), 2u);
    std::vector<std::string> log = w.fake.log.entries();
    auto first = std::find(log.begin(), log.end(), "focus: read");
    ASSERT_NE(first + 1, log.end());
    // The pause must come straight after the first read; a second read without it would see the
    // same unsettled focus.
    EXPECT_EQ(*(first + 1), "sleep 80");
  }
}

// The same browser with the same field in focus is unsure under always and lands under smart, so
// the tier takes part in the verdict and not just in the decision to paste.
TEST(DeliverSnip, VerdictByTierAndBrowser) {
  struct Case {
    WindowId origin;
    // Unset where the destination settings are left as they are.
    std::optional<std::string> chrome_tier;
    std::string flight;
    SnipOutcome outcome;
    std::optional<std::string> target;
  } cases[] = {
      {kChrome, "always", "unsure", SnipOutcome::Unconfirmed, "chrome.exe"},
      {kChrome, "smart", "land", SnipOutcome::Delivered, "chrome.exe"},
      {kMystery, std::nullopt, "unsure", SnipOutcome::Unconfirmed, std::nullopt},
  };
  for (const Case& c : cases) {
    DeliveryWorld w;
    if (c.chrome_tier)
      w.change([&](settings::Settings& s) { s.destinations["chrome.exe"] = *c.chrome_tier; });
    w.focus.script({element("Edit", "Address and search bar")});
    DeliveryResult r = deliver(w, {.origin = c.origin});
    EXPECT_EQ(r.flight, c.flight);
    // An unsure paste still names its window, even when no program name could be recorded as the
    // target.
    EXPECT_EQ(r.landed_window, c.origin);
    EXPECT_EQ(w.coop().waiting.at(0).outcome, c.outcome);
    EXPECT_EQ(w.coop().waiting.at(0).target, c.target);
  }
}

// A picture of the whole screen belongs to no single program, so the source is dropped even though
// the caller gave one. The target is still kept, because it says where the snip was pasted.
TEST(DeliverSnip, FullScreenRecordsNoSourceButTheTarget) {
  DeliveryWorld w;
  deliver(w, {.origin = kSlack,
              .source = "slack.exe",
              .full_screen = true,
              .method = CaptureMethod::Fullscreen});
  EXPECT_EQ(w.coop().waiting.at(0).source, std::nullopt);
  EXPECT_EQ(w.coop().waiting.at(0).target, "slack.exe");
  EXPECT_EQ(w.coop().waiting.at(0).method, CaptureMethod::Fullscreen);
}

TEST(DeliverSnip, StampUsesTheCallersSourceAndChoice) {
  // The stamp shows local time, so the zone is fixed here, and tzset makes the C library read it
  // again. Without this the expected hour would depend on the machine.
  setenv("TZ", "UTC0", 1);
  tzset();
  DeliveryWorld w;
  // The moment is 09:05:30, and the stamp leaves out the seconds.
  w.fake.clock.set_now_ms(1704186330000);  // 09:05 UTC
  deliver(w, {.origin = kSlack, .title = "general", .stamp = true});
  ASSERT_EQ(w.input.typed().size(), 1u);
  // The recorded source is slack.exe, but the caller named none.
  EXPECT_EQ(w.input.typed()[0], " [snip \u00b7 \"general\" \u00b7 09:05 \u00b7 fast lane]");
  EXPECT_EQ(w.coop().waiting.at(0).source, "slack.exe");

  DeliveryWorld off;
  // The setting is on and the call says no: the call's choice wins, so nothing is typed.
  off.change([](settings::Settings& s) { s.context_stamp = true; });
  deliver(off, {.origin = kSlack, .stamp = false});
  EXPECT_TRUE(off.input.typed().empty());
}

// When an untouched original comes along, the Coop gets two entries: the edited copy waits with
// the outcome of the delivery, and the original goes straight to the archive. This must hold for a
// landing as well as for a refusal, or the original would be lost on one of them.
TEST(DeliverSnip, PenCopyIsRecordedAsAPairOnEveryRoad) {
  for (WindowId origin : {kSlack, kFiles}) {
    DeliveryWorld w;
    platform::Image original = image(4, 3);
    DeliveryResult r = deliver(w, {.origin = origin,
                                   .source = "slack.exe",
                                   .method = CaptureMethod::Session,
                                   .original = original,
                                   .stamp = true});
    coop::CoopData d = w.coop();
    ASSERT_EQ(d.waiting.size(), 1u);
    ASSERT_EQ(d.archived.size(), 1u);
    EXPECT_EQ(d.waiting[0].variant, "edited");
    EXPECT_EQ(d.archived[0].variant, "original");
    EXPECT_EQ(d.waiting[0].outcome,
              origin == kSlack ? SnipOutcome::Delivered : SnipOutcome::Undeliverable);
    // The pair is a single snip to the event log, so two entries still make one line.
    EXPECT_EQ(w.event_lines(), 1u);
    // Only the landing types a stamp, so its text is checked for that origin alone; the ending
    // "edit" comes from the presence of an original.
    if (r.flight == std::string("land")) {
      ASSERT_EQ(w.input.typed().size(), 1u);
      EXPECT_NE(w.input.typed()[0].find("session cut \u00b7 edit]"), std::string::npos);
    }
  }
}

// A never destination normally leaves the clipboard alone. If the Coop can't store the snip
// either, the clipboard is the last place to keep it, so it is written there after all.
TEST(DeliverSnip, RefusedByTheCoopTheSnipStaysOnTheClipboard) {
  DeliveryWorld w;
  w.break_coop();
  ::testing::internal::CaptureStderr();
  DeliveryResult r = deliver(w, {.origin = kFiles});
  std::string errs = ::testing::internal::GetCapturedStderr();
  // Neither the Coop flight nor the no-fly note: the user is told the snip
  // is only on the clipboard.
  EXPECT_EQ(r.flight, "clipboard");
  EXPECT_EQ(r.note, perch::save_failure_text(perch::SaveKind::Snip));
  ASSERT_TRUE(w.clipboard.image);
  EXPECT_TRUE(w.clipboard.is_private);
  EXPECT_NE(errs.find("Coop: can't prepare storage"), std::string::npos) << errs;
  EXPECT_NE(errs.find("Tarvo: the Coop did not keep the snip, so it was put on the clipboard"),
            std::string::npos)
      << errs;

  // Where the image is on the clipboard already it is not written twice.
  DeliveryWorld landed;
  landed.break_coop();
  ::testing::internal::CaptureStderr();
  // A landing is still reported as one when the Coop fails, since the paste has already happened.
  EXPECT_EQ(deliver(landed, {.origin = kSlack}).flight, "land");
  (void)::testing::internal::GetCapturedStderr();
  // The single write is the one made for the paste; the fallback finds the image there and adds
  // none.
  EXPECT_EQ(landed.clipboard.writes, 1);
}

}  // namespace
}  // namespace tarvo::delivery
