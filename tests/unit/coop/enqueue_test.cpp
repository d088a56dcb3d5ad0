/*
 * Checks how snips get into the waiting queue: images, texts, pen pairs, pen edits and a restore
 * from the trash. The tests run a command and compare the places that must agree afterwards: the
 * state in memory, the files under the Coop folder, the printed lines and the scripts sent to the
 * two fake windows. An arrival that waits sends the coop window two scripts, first the snip itself
 * and then the new counts. last_coop_notify reads that pair from the end of the script list, so it
 * has to be called before anything else is sent there.
 */
#include "coop/enqueue.h"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "coop/index_file.h"
#include "coop/outcomes.h"
#include "coop_fixture.h"
#include "support/case_name.h"
#include "util/base64.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::slurp;
using testing::solid;

class Enqueue : public CoopTest {
 protected:
  void SetUp() override {
    // The script helpers look the windows up by label and use the result directly, so both must be
    // open before a test body runs.
    add_window("coop");
    add_window("perch");
  }
  std::vector<std::string> coop_scripts() { return fake.host.fake_window("coop")->scripts(); }
  std::vector<std::string> perch_scripts() { return fake.host.fake_window("perch")->scripts(); }
  // The hub's last notification as its text, and the new snip handed to
  // the hub just before it (null when none was).
  std::pair<std::string, nlohmann::json> last_coop_notify() {
    std::vector<std::string> s = coop_scripts();
    const std::string arrive = "window.__coopArrive && window.__coopArrive(";
    // rfind from position 0 tests for a prefix. With fewer than two scripts, or some other script
    // second from the end, no snip was handed over. At least one script must have been sent, or
    // back() has nothing to return.
    if (s.size() < 2 || s[s.size() - 2].rfind(arrive, 0) != 0) return {s.back(), nullptr};
    std::string args = s[s.size() - 2].substr(arrive.size());
    size_t comma = args.find(", ");
    // Skips the first argument and drops the closing parenthesis. For args of 0, "{}") the comma
    // is at 1 and the length is 8, so 4 characters are taken from position 3, which is the quoted
    // literal alone.
    std::string literal = args.substr(comma + 2, args.size() - comma - 3);
    // Parsed twice: the inner call turns the quoted literal into its text, the outer call reads
    // that text as the object.
    return {s.back(), nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>())};
  }
  // A fast-lane image snip enqueued beside one waiting entry, "older", with
  // what it prints swallowed.
  Status enqueue_beside_older() {
    CoopData d;
    d.waiting.push_back(image_entry("older"));
    set_data(d);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The status is held until both captures have ended. gtest allows one capture per stream at a
    // time, so one left open would break the next test that starts its own.
    Status s = enqueue_snip(app, solid(4, 4), "code", std::nullopt, SnipOutcome::Undeliverable,
                            CaptureMethod::Fast);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return s;
  }
};

// The queue before an arrival, as outcomes front to back (D delivered, U not),
// the arrival's outcome, and what the cap does.
struct CapCase {
  const char* name;
  const char* queue;
  char arrival;
  // Length of the waiting list afterwards, with the arrival counted if it stayed.
  size_t waiting_after;
  // The arrival appears here as "new", because its real id is made while the test runs.
  std::vector<std::string> archived;  // ids moved, in order
  std::string note;                   // "" for none
};

// The rule the table pins down: when the list grows beyond 8, delivered entries are archived from
// the front until it is back at 8. Entries that are not delivered stay, even if the list then
// remains longer.
class WaitingCap : public Enqueue, public ::testing::WithParamInterface<CapCase> {};

TEST_P(WaitingCap, OnArrival) {
  const CapCase& c = GetParam();
  ASSERT_TRUE(coop_dirs(app));
  CoopData d;
  // The position in the queue string becomes the id, so the first letter is q0 and the table can
  // name the entries it expects to move.
  for (size_t i = 0; c.queue[i]; ++i)
    d.waiting.push_back(
        image_entry("q" + std::to_string(i), SnipState::Waiting,
                    c.queue[i] == 'D' ? SnipOutcome::Delivered : SnipOutcome::Unconfirmed));
  set_data(d);
  SnipOutcome arrival = c.arrival == 'D' ? SnipOutcome::Delivered : SnipOutcome::Unconfirmed;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(enqueue_snip(app, solid(2, 2), "code", std::nullopt, arrival, CaptureMethod::Fast));
  std::string out = ::testing::internal::GetCapturedStdout();

  CoopData now = data();
  EXPECT_EQ(now.waiting.size(), c.waiting_after);
  std::vector<std::string> moved = ids_of(now.archived);
  // Real ids begin with the capture time in digits, so an id that does not start with q is the
  // arrival's.
  for (std::string& id : moved)
    if (id[0] != 'q') id = "new";
  EXPECT_THAT(moved, ElementsAreArray(c.archived));
  // The cap has to move the file together with the entry, or image_path would point at a file that
  // is no longer there.
  for (const CoopSnip& s : now.archived) {
    EXPECT_EQ(s.state, SnipState::Archived);
    EXPECT_EQ(fs::path(*s.image_path).parent_path(), root() / "archive");
    EXPECT_TRUE(fs::exists(*s.image_path));
  }
  uint64_t count = waiting_count(now);
  EXPECT_THAT(out, HasSubstr(fmt::format("Coop: snip enqueued, {} waiting\n", count)));
  std::string note = c.note.empty() ? "null" : "\"" + c.note + "\"";
  auto [call, handed] = last_coop_notify();
  // The arguments are the waiting count, whether the arrival was anything but delivered, the note
  // as a quoted string or a bare null, and the length of the list.
  EXPECT_EQ(call, fmt::format("window.__coopNotify && window.__coopNotify({}, {}, {}, {})", count,
                              arrival != SnipOutcome::Delivered, note, now.waiting.size()));
  // A new snip the cap moved at once is not handed to the hub as waiting.
  bool waits = std::any_of(now.waiting.begin(), now.waiting.end(),
                           [](const CoopSnip& s) { return s.id[0] != 'q'; });
  EXPECT_EQ(!handed.is_null(), waits);
  if (!c.note.empty()) {
    EXPECT_THAT(out, HasSubstr("Tarvo note: " + c.note));
  }
}

// gtest finds this overload through the argument's namespace and prints the case's name; otherwise
// it would dump the struct's bytes.
void PrintTo(const CapCase& c, std::ostream* os) {
  *os << c.name;
}

// In two_front_most_move the arrival makes ten, so two must go: q0 and q2 are the first delivered
// ones, and q1 between them stays. In only_some_can_move there are ten as well, but q8 is the only
// delivered one, so nine remain. The note's wording follows the number moved: "1 older round" but
// "2 older rounds".
INSTANTIATE_TEST_SUITE_P(
    Table, WaitingCap,
    ::testing::Values(
        CapCase{"below_cap", "UUUUUUU", 'D', 8, {}, ""},
        CapCase{"delivered_arrival_goes_at_once",
                "UUUUUUUU",
                'D',
                8,
                {"new"},
                "1 older round moved to Postmarks"},
        CapCase{"all_undelivered_grow", "UUUUUUUUU", 'U', 10, {}, ""},
        CapCase{"two_front_most_move",
                "DUDDDDDDD",
                'U',
                8,
                {"q0", "q2"},
                "2 older rounds moved to Postmarks"},
        CapCase{
            "only_some_can_move", "UUUUUUUUD", 'U', 9, {"q8"}, "1 older round moved to Postmarks"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Enqueue, ImageSnipIsStoredAndAnnounced) {
  // Both the timestamp and the first part of the id come from this clock, so fixing it makes them
  // predictable.
  fake.clock.set_now_ms(777);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(enqueue_snip(app, solid(600, 300), "code", "slack", SnipOutcome::Unconfirmed,
                           CaptureMethod::Session));
  ::testing::internal::GetCapturedStdout();
  CoopData d = data();
  ASSERT_EQ(d.waiting.size(), 1u);
  const CoopSnip& s = d.waiting[0];
  EXPECT_EQ(s.id.rfind("777-", 0), 0u);
  EXPECT_EQ(s.timestamp_ms, 777u);
  EXPECT_EQ(*s.target, "slack");
  EXPECT_EQ(s.method, CaptureMethod::Session);
  EXPECT_TRUE(fs::exists(*s.image_path));
  // The index on disk must already match memory when the call returns, with no later save needed.
  EXPECT_EQ(*parse_coop_index(slurp(index_path())), d);
  EXPECT_EQ(perch_scripts(),
            std::vector<std::string>{"window.__perchNotify && window.__perchNotify(1, true)"});
}

TEST_F(Enqueue, NothingStoredIsAnErrorAndNoChange) {
  // A plain file at the folder's path makes creating the subfolders fail with a real system error.
  testing::spit(root(), "a file where the Coop folder belongs");
  ::testing::internal::CaptureStderr();
  Status s = enqueue_snip(app, solid(2, 2), std::nullopt, std::nullopt, SnipOutcome::Unconfirmed,
                          CaptureMethod::Fast);
  Status t = enqueue_text(app, "hello", std::nullopt);
  Status p = enqueue_pen_pair(app, solid(2, 2), solid(2, 2), std::nullopt, std::nullopt,
                              SnipOutcome::Gathered, CaptureMethod::Session);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(s);
  ASSERT_FALSE(t);
  ASSERT_FALSE(p);
  EXPECT_THAT(s.error(), HasSubstr("Coop: can't prepare storage, snip left on clipboard only: "));
  EXPECT_THAT(err, HasSubstr("Coop: can't prepare storage, text left on clipboard only: "));
  // All three calls must fail before they touch the state or tell the hub, so there is nothing to
  // undo.
  EXPECT_EQ(data(), CoopData{});
  EXPECT_TRUE(coop_scripts().empty());

  // An image the encoder refuses.
  fs::remove(root());
  ::testing::internal::CaptureStderr();
  // This time the folder can be made and the failure comes from encoding, which has its own
  // message. No index may be written for it.
  Status e = enqueue_snip(app, platform::Image{}, std::nullopt, std::nullopt,
                          SnipOutcome::Unconfirmed, CaptureMethod::Fast);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error(), HasSubstr("Coop: failed to save snip image, left on clipboard only: "));
  EXPECT_FALSE(fs::exists(index_path()));
}

TEST_F(Enqueue, TextSnipsKeepTheirTextAndPreview) {
  struct Case {
    std::string text;
    std::string preview;
    uint32_t chars;
  };
  // A preview holds up to 120 characters. Exactly 120 are kept whole; with 121 the first 120 are
  // kept and an ellipsis is added.
  const std::string a120(120, 'a');
  std::string emoji;
  // Each of these takes four bytes in UTF-8, so a limit counted in bytes would cut after 30 of
  // them. The limit and char_count both go by code points.
  for (int i = 0; i < 121; ++i) emoji += "\U0001F600";
  std::string emoji120;
  for (int i = 0; i < 120; ++i) emoji120 += "\U0001F600";
  // In the last case the carriage return and line feed count as one character each, giving 4 + 2 +
  // 4 = 10, and neither is rewritten in the preview.
  const Case cases[] = {
      {a120, a120, 120},
      {a120 + "b", a120 + "\u2026", 121},
      {emoji, emoji120 + "\u2026", 121},
      {"line\r\nnext", "line\r\nnext", 10},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(enqueue_text(app, c.text, "term"));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Coop: text enqueued, "));
    // A new snip is added at the back. It is copied because data() returns a temporary.
    const CoopSnip s = data().waiting.back();
    EXPECT_EQ(s.kind, SnipKind::Text);
    EXPECT_EQ(s.method, CaptureMethod::Text);
    EXPECT_EQ(s.outcome, SnipOutcome::Gathered);
    EXPECT_EQ(*s.text_preview, c.preview);
    EXPECT_EQ(*s.char_count, c.chars);
    // The argument "term" is the snip's source, and a text has no target and no picture files.
    EXPECT_FALSE(s.image_path || s.thumb_path || s.target);
    EXPECT_EQ(slurp(*s.text_path), c.text);
    EXPECT_EQ(fs::path(*s.text_path).filename(), s.id + ".txt");
  }
  auto [call, handed] = last_coop_notify();
  // The four texts from the loop are all waiting, and gathered is not delivered, so the second
  // argument is true.
  EXPECT_THAT(call, HasSubstr("(4, true, null, 4)"));
  EXPECT_EQ(handed["record"]["text_preview"], "line\r\nnext");
  // For a text the key is left out altogether; it is not sent as null.
  EXPECT_FALSE(handed.contains("thumb"));
}

// The hub places a new snip from its notification alone: its place in the
// list (newest capture first), the record as the list reads it, and the
// thumbnail as written, inline.
TEST_F(Enqueue, ANewSnipIsHandedToTheHubWithItsPlaceRecordAndThumbnail) {
  ASSERT_TRUE(coop_dirs(app));
  CoopData d;
  d.waiting.push_back(image_entry("older"));
  d.waiting.push_back(image_entry("later"));
  d.waiting[0].timestamp_ms = 1;
  d.waiting[1].timestamp_ms = u128(fake.clock.now_ms()) + 60'000;  // a clock set back since
  set_data(d);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(enqueue_snip(app, solid(640, 20, 90), "code", std::nullopt,
                           SnipOutcome::Undeliverable, CaptureMethod::Fast));
  ::testing::internal::GetCapturedStdout();
  const CoopSnip s = data().waiting.back();
  auto [call, handed] = last_coop_notify();
  EXPECT_THAT(call, HasSubstr("(3, true, null, 3)"));
  // The list in memory is in order of arrival, but the place goes by capture time with the newest
  // first: "later" is 0, the new snip 1 and "older" 2.
  EXPECT_EQ(handed["at"], 1);
  std::string record;
  append_snip_json(record, s);
  // Compared as parsed JSON, so differences in spacing between the two texts would not matter.
  EXPECT_EQ(handed["record"], nlohmann::json::parse(record));
  std::string thumb = handed["thumb"];
  const std::string head = "data:image/png;base64,";
  ASSERT_EQ(thumb.rfind(head, 0), 0u);
  // The thumbnail travels as the very bytes of the file on disk, so the page can draw it without
  // reading that file.
  EXPECT_EQ(thumb.substr(head.size()), base64(slurp(*s.thumb_path)));
  EXPECT_LT(slurp(*s.thumb_path).size(), slurp(*s.image_path).size());  // the small picture

  // The hub alone is handed the snip; the perch reads its own list.
  EXPECT_EQ(perch_scripts().back(), "window.__perchNotify && window.__perchNotify(3, true)");
}

TEST_F(Enqueue, ASnipHandedToTheHubIsTakenBackWhenItsIndexIsNotSaved) {
  ASSERT_TRUE(coop_dirs(app));
  fs::remove(index_path());
  // A folder with something in it can be neither opened as a file nor replaced by a rename, so
  // saving the index fails while the images can still be written.
  fs::create_directories(index_path() / "in-the-way");
  EXPECT_FALSE(enqueue_beside_older());
  // The tile was handed over before the save; the change told after it has
  // the queue as it was, so the page reads its tile away again.
  auto [call, handed] = last_coop_notify();
  ASSERT_FALSE(handed.is_null());
  // "older" has the fixture's default time of 1000 ms and the new snip was captured after it, so
  // its place is the first.
  EXPECT_EQ(handed["at"], 0);
  EXPECT_EQ(call, "window.__coopNotify && window.__coopNotify(1, false, null, 1)");
  EXPECT_EQ(ids_of(data().waiting), std::vector<std::string>{"older"});
}

// Another change saved while the hub drew the tile wrote the new snip with
// it: when the snip's own save then fails, the snip is kept, not taken back.
TEST_F(Enqueue, ASnipWrittenByASaveMeanwhileStaysWhenItsOwnSaveFails) {
  ASSERT_TRUE(coop_dirs(app));
  // This runs in the middle of the enqueue, while the arrival script is being evaluated. Archiving
  // "older" saves the index with the new snip already in it; then the path is blocked so that the
  // enqueue's own save fails.
  fake.host.fake_window("coop")->on_eval = [&](const std::string& script) {
    // Only the arrival may set off the change; other scripts sent to this window pass through here
    // too.
    if (script.find("__coopArrive(") == std::string::npos) return;
    ASSERT_TRUE(coop_archive(app, "older"));
    // An empty list is written as [] on one line, so this text shows that the save reached the
    // disk with an entry in the archive.
    ASSERT_THAT(slurp(index_path()), HasSubstr("\"archived\": [\n    {"));
    fs::remove(index_path());
    fs::create_directories(index_path() / "in-the-way");
  };
  // The call reports success although its own save failed, because the index already held the
  // snip.
  EXPECT_TRUE(enqueue_beside_older());
  ASSERT_EQ(data().waiting.size(), 1u);
  EXPECT_TRUE(fs::exists(*data().waiting[0].image_path));
  EXPECT_EQ(ids_of(data().archived), std::vector<std::string>{"older"});
}

TEST_F(Enqueue, PenPairLinksBothHalves) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(enqueue_pen_pair(app, solid(4, 4, 10), solid(4, 4, 20), "code", "slack",
                               SnipOutcome::Gathered, CaptureMethod::Session));
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("Coop: pen pair enqueued, 1 waiting\n"));
  CoopData d = data();
  ASSERT_EQ(d.waiting.size(), 1u);
  ASSERT_EQ(d.archived.size(), 1u);
  // The edited half waits, while the original goes straight to the archive and takes no place in
  // the queue. Each holds the other's id, so either can be reached from its partner.
  const CoopSnip &e = d.waiting[0], &o = d.archived[0];
  EXPECT_EQ(*e.variant, "edited");
  EXPECT_EQ(*o.variant, "original");
  EXPECT_EQ(*e.pair_id, o.id);
  EXPECT_EQ(*o.pair_id, e.id);
  EXPECT_EQ(o.state, SnipState::Archived);
  EXPECT_EQ(fs::path(*o.image_path).parent_path(), root() / "archive");
  EXPECT_EQ(*o.source, "code");
}

TEST_F(Enqueue, PenPairWithoutItsOriginalKeepsTheEdit) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // An original the encoder refuses.
  Status s = enqueue_pen_pair(app, solid(4, 4), platform::Image{}, std::nullopt, std::nullopt,
                              SnipOutcome::Unconfirmed, CaptureMethod::Session);
  std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  // Losing the original is only reported on stderr; the call still succeeds because the edit was
  // stored.
  ASSERT_TRUE(s);
  EXPECT_THAT(err, HasSubstr("Coop: failed to archive the pen original (edited copy kept): "));
  CoopData d = data();
  ASSERT_EQ(d.waiting.size(), 1u);
  EXPECT_TRUE(d.archived.empty());
  EXPECT_EQ(*d.waiting[0].variant, "edited");
  // The link is set even though no entry with that id was stored, so code that follows pair_id
  // must expect to find no partner.
  EXPECT_TRUE(d.waiting[0].pair_id);
}

TEST_F(Enqueue, PenEditOfAnArchivedEntry) {
  ASSERT_TRUE(coop_dirs(app));
  CoopData d;
  CoopSnip a = image_entry("a1", SnipState::Archived, SnipOutcome::Delivered);
  a.source = "code";
  a.method = CaptureMethod::Window;
  a.target = "slack";
  d.archived.push_back(a);
  set_data(d);
  ::testing::internal::CaptureStdout();
  // The edit takes its source and method from a1 but not its target. a1 stays in the archive and
  // becomes the original of the pair.
  Result<std::string> id = enqueue_pen_edit(app, solid(4, 4), "a1", SnipOutcome::Gathered);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(id) << id.error();
  EXPECT_THAT(out, HasSubstr("Coop: pen edit of a1 enqueued as " + *id));
  CoopData now = data();
  ASSERT_EQ(now.waiting.size(), 1u);
  const CoopSnip& e = now.waiting[0];
  EXPECT_EQ(e.id, *id);
  EXPECT_EQ(*e.source, "code");
  EXPECT_EQ(e.method, CaptureMethod::Window);
  EXPECT_FALSE(e.target);
  EXPECT_EQ(*e.variant, "edited");
  EXPECT_EQ(*e.pair_id, "a1");
  EXPECT_EQ(now.archived[0].state, SnipState::Archived);
  EXPECT_EQ(*now.archived[0].variant, "original");
  EXPECT_EQ(*now.archived[0].pair_id, *id);

  size_t files = 0;
  for (auto& f : fs::directory_iterator(root() / "active")) files += f.is_regular_file();
  // An unknown id must be refused without leaving a picture behind in active, so the files there
  // are counted before and after.
  Result<std::string> none = enqueue_pen_edit(app, solid(4, 4), "zz", SnipOutcome::Gathered);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "snip not found in the Coop");
  size_t after = 0;
  for (auto& f : fs::directory_iterator(root() / "active")) after += f.is_regular_file();
  EXPECT_EQ(after, files);
}

TEST_F(Enqueue, RestoreOfADeliveredEntryRunsTheCap) {
  ASSERT_TRUE(coop_dirs(app));
  CoopData d;
  // Eight entries that are not delivered fill the list. The restored t1 makes nine and is the only
  // one the cap can move, so it goes from the trash through waiting to the archive within one
  // call.
  for (int i = 0; i < 8; ++i) d.waiting.push_back(image_entry("u" + std::to_string(i)));
  d.trashed.push_back(image_entry("t1", SnipState::Trashed, SnipOutcome::Delivered));
  set_data(d);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(coop_restore(app, "t1"));
  ::testing::internal::GetCapturedStdout();
  CoopData now = data();
  EXPECT_EQ(now.waiting.size(), 8u);
  ASSERT_EQ(now.archived.size(), 1u);
  EXPECT_EQ(now.archived[0].id, "t1");
  // Leaving the trash clears the deletion time, even when the entry ends up in the archive.
  EXPECT_FALSE(now.archived[0].deleted_at_ms);
  EXPECT_TRUE(fs::exists(root() / "archive/t1.png"));
  // The second argument is false although eight undelivered entries are waiting, since a restore
  // brings in no new snip.
  EXPECT_EQ(coop_scripts().back(),
            "window.__coopNotify && window.__coopNotify(8, false, \"1 older round moved to "
            "Postmarks\", 8)");
}

}  // namespace
}  // namespace tarvo::coop
