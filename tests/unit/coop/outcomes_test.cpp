/*
 * Runs the operations that move snips between the Coop's waiting, archived and trashed lists and
 * checks what each leaves behind. Most cases are rows of one table: a row starts from the same
 * five snips, runs one operation and states the answer, the ids in each list, and whether the
 * index was written, the window was told and a line was printed. A shared body checks all of that,
 * then runs the row's own extra check on the resulting data. The tests after the table cover what
 * does not fit a row: files erased from disk, a record that goes straight to the archive, and a
 * Coop folder that cannot be made.
 */
#include "coop/outcomes.h"

#include <gmock/gmock.h>

#include <functional>

#include "coop/index_file.h"
#include "coop_fixture.h"
#include "support/case_name.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::slurp;

// Differs from the entries' own timestamp, which the restore row expects to be 1000, so a time
// stamped by an operation can be told from one carried over.
constexpr uint64_t kNow = 50'000;

// Flattens a Status into text, so one column of the table can hold either success or the exact
// error wording.
std::string said(const Status& s) {
  return s ? "ok" : s.error();
}

// One row: an operation and everything that should be true after it. The fixture is built afresh
// for each row, so a row can rely on the starting lists and cannot be affected by its neighbours.
struct Transition {
  const char* name;
  // Returns text because the operations differ in result type: some give a Status, others a count,
  // and each row turns its own into a string.
  std::function<std::string(app::App&)> op;
  std::string answer;
  // The complete lists after the operation, in order. The match is order-sensitive, so these also
  // pin where a moved snip lands: in the rows it goes to the end of its new list.
  std::vector<std::string> waiting, archived, trashed;
  // Whether index.json exists afterwards. A row with false holds only as long as the setup writes
  // no index itself.
  bool saved;
  // True means exactly one script was sent to the window, false means none, so a doubled
  // notification fails as well.
  bool notified;
  std::string line;  // expected on standard output, "" for none
  std::function<void(const CoopData&)> check = nullptr;
};

class CoopTransitions : public CoopTest, public ::testing::WithParamInterface<Transition> {
 protected:
  // The starting point for every row. The ids tell the list: w for waiting, a for archived, t for
  // trashed.
  void SetUp() override {
    ASSERT_TRUE(coop_dirs(app));
    fake.clock.set_now_ms(kNow);
    // Needed even by rows that expect no notification, because the shared body reads this window's
    // scripts either way.
    add_window("coop");
    CoopData d;
    d.waiting.push_back(image_entry("w1"));
    // Waiting yet already Delivered, unlike w1. This is what lets the sweep row take w2 alone and
    // report a count of 1.
    d.waiting.push_back(image_entry("w2", SnipState::Waiting, SnipOutcome::Delivered));
    // Gathered rather than Delivered, so the retire_archived row can see the outcome change while
    // the entry stays in place.
    d.archived.push_back(image_entry("a1", SnipState::Archived, SnipOutcome::Gathered));
    d.trashed.push_back(image_entry("t1", SnipState::Trashed));
    d.trashed.push_back(image_entry("t2", SnipState::Trashed));
    set_data(d);
  }
};

TEST_P(CoopTransitions, Apply) {
  const Transition& t = GetParam();
  ::testing::internal::CaptureStdout();
  // Only the operation runs inside the capture, so anything printed by the setup cannot satisfy or
  // spoil the expected line.
  std::string answer = t.op(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, t.answer);

  CoopData d = data();
  EXPECT_THAT(ids_of(d.waiting), ElementsAreArray(t.waiting));
  EXPECT_THAT(ids_of(d.archived), ElementsAreArray(t.archived));
  EXPECT_THAT(ids_of(d.trashed), ElementsAreArray(t.trashed));
  // Every entry's state names its list, and its files sit in that list's folder.
  auto placed = [&](const auto& list, SnipState state) {
    // Example: after the archive row, w1 sits in the archived list, so its state must be Archived
    // and its path must be archive/w1.png under the root. The recorded path and the file on disk
    // are checked separately, since either could be updated without the other.
    for (const CoopSnip& s : list) {
      EXPECT_EQ(s.state, state) << s.id;
      fs::path want = root() / std::string(state_folder(state)) / (s.id + ".png");
      EXPECT_EQ(*s.image_path, want.string()) << s.id;
      EXPECT_TRUE(fs::exists(want)) << s.id;
    }
  };
  placed(d.waiting, SnipState::Waiting);
  placed(d.archived, SnipState::Archived);
  placed(d.trashed, SnipState::Trashed);

  EXPECT_EQ(fs::exists(index_path()), t.saved);
  if (t.saved) {
    // Compares the whole parsed index with the data in memory, so a change made after the save, or
    // a field lost in writing, shows up here and not only after a restart.
    EXPECT_EQ(*parse_coop_index(slurp(index_path())), d);
  }
  EXPECT_EQ(fake.host.fake_window("coop")->scripts().size(), t.notified ? 1u : 0u);
  // An empty expectation demands silence. Otherwise the newline is part of the match, so the text
  // must run to the end of its line, while other output around it is allowed.
  if (t.line.empty())
    EXPECT_EQ(out, "");
  else
    EXPECT_THAT(out, HasSubstr(t.line + "\n"));
  // Rows that leave the check out hold an empty std::function, and calling one of those throws.
  if (t.check) t.check(d);
}

// Shared by the rows whose id is not where the operation looks. Lookup is exact: "W1" does not
// find w1. Restore looks in the trash and has its own wording.
const std::string kNotInCoop = "snip not found in the Coop";

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as the raw bytes of the struct.
void PrintTo(const Transition& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoopTransitions,
    ::
        testing::
            Values(
                Transition{"archive",
                           [](app::App& a) { return said(coop_archive(a, "w1")); },
                           "ok",
                           {"w2"},
                           {"a1", "w1"},
                           {"t1", "t2"},
                           true,
                           true,
                           "Coop: snip w1 archived",
                           [](const CoopData& d) {
                             // Archived by hand, w1 lands behind a1 at index 1 with its outcome
                             // untouched and no outcome time. The retire_waiting row makes the
                             // same move but does set both.
                             EXPECT_EQ(d.archived[1].outcome, SnipOutcome::Unconfirmed);
                             EXPECT_FALSE(d.archived[1].outcome_at_ms);
                           }},
                Transition{"archive_unknown",
                           [](app::App& a) { return said(coop_archive(a, "zz")); },
                           kNotInCoop,
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           false,
                           false,
                           ""},
                Transition{"archive_archived",
                           [](app::App& a) { return said(coop_archive(a, "a1")); },
                           kNotInCoop,
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           false,
                           false,
                           ""},
                Transition{"archive_case",
                           [](app::App& a) { return said(coop_archive(a, "W1")); },
                           kNotInCoop,
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           false,
                           false,
                           ""},
                Transition{"delete",
                           [](app::App& a) { return said(coop_delete(a, "w2")); },
                           "ok",
                           {"w1"},
                           {"a1"},
                           {"t1", "t2", "w2"},
                           true,
                           true,
                           "Coop: snip w2 sent to the Dead Letter Office",
                           [](const CoopData& d) {
                             // The two snips already in the trash put w2 at index 2. Deleting
                             // stamps the clock's time but leaves the outcome alone, so a restored
                             // snip still has it.
                             EXPECT_EQ(*d.trashed[2].deleted_at_ms, kNow);
                             EXPECT_EQ(d.trashed[2].outcome, SnipOutcome::Delivered);
                           }},
                Transition{"delete_trashed",
                           [](app::App& a) { return said(coop_delete(a, "t1")); },
                           kNotInCoop,
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           false,
                           false,
                           ""},
                Transition{"restore",
                           [](app::App& a) { return said(coop_restore(a, "t1")); },
                           "ok",
                           {"w1", "w2", "t1"},
                           {"a1"},
                           {"t2"},
                           true,
                           true,
                           "Coop: snip t1 restored from the Dead Letter Office",
                           [](const CoopData& d) {
                             // Coming back from the trash leaves no deletion time, and the
                             // original timestamp stays at 1000 instead of becoming the time of
                             // the restore, even though the snip joins the end of the list.
                             EXPECT_FALSE(d.waiting[2].deleted_at_ms);
                             EXPECT_EQ(d.waiting[2].timestamp_ms, 1000u);
                           }},
                Transition{"restore_waiting",
                           [](app::App& a) { return said(coop_restore(a, "w1")); },
                           "snip not found in the Dead Letter Office",
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           false,
                           false,
                           ""},
                Transition{"incinerate",
                           [](app::App& a) {
                             // The count is of snips removed, not ids given: the first t2 counts,
                             // zz matches nothing, and the second t2 finds its entry already gone,
                             // which makes 1.
                             auto n = incinerate_snips(a, {"t2", "zz", "t2"});
                             return n ? std::to_string(*n) : n.error();
                           },
                           "1",
                           {"w1", "w2"},
                           {"a1"},
                           {"t1"},
                           true,
                           false,
                           "Coop: incinerated 1 item(s)",
                           [](const CoopData&) {}},
                Transition{"incinerate_waiting",
                           [](app::App& a) {
                             // Only the trash is searched, so a waiting snip survives. Finding
                             // nothing is not an error here: the answer is 0, and the index is
                             // still written and the line printed.
                             auto n = incinerate_snips(a, {"w1"});
                             return n ? std::to_string(*n) : n.error();
                           },
                           "0",
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           true,
                           false,
                           "Coop: incinerated 0 item(s)"},
                Transition{"retire_waiting",
                           [](app::App& a) { return said(retire_delivered(a, "w1")); },
                           "ok",
                           {"w2"},
                           {"a1", "w1"},
                           {"t1", "t2"},
                           true,
                           true,
                           "Coop: snip w1 delivered via deliver-next, retired",
                           [](const CoopData& d) {
                             // Retiring both moves the snip and records the delivery, with the
                             // time taken from the clock.
                             EXPECT_EQ(d.archived[1].outcome, SnipOutcome::Delivered);
                             EXPECT_EQ(*d.archived[1].outcome_at_ms, kNow);
                           }},
                Transition{
                    "retire_archived",
                    [](app::App& a) { return said(retire_delivered(a, "a1")); },
                    "ok",
                    {"w1", "w2"},
                    {"a1"},
                    {"t1", "t2"},
                    true,
                    true,
                    "Coop: snip a1 delivered via deliver-next, but a concurrent eviction had "
                    "already archived it \u2014 retagged Delivered in place",
                    [](const CoopData& d) {
                      // An id already in the archive is not refused here, as coop_archive would
                      // do. The entry keeps its place at index 0 and turns from Gathered to
                      // Delivered. A trashed id is still not found, as the next row shows.
                      EXPECT_EQ(d.archived[0].outcome, SnipOutcome::Delivered);
                      EXPECT_EQ(*d.archived[0].outcome_at_ms, kNow);
                    }},
                Transition{"retire_unknown",
                           [](app::App& a) { return said(retire_delivered(a, "t1")); },
                           kNotInCoop,
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           false,
                           false,
                           ""},
                Transition{"outcome_keeps_target",
                           [](app::App& a) {
                             return said(
                                 set_snip_outcome(a, "w1", SnipOutcome::Delivered, std::nullopt));
                           },
                           "ok",
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           true,
                           true,
                           "",
                           [](const CoopData& d) {
                             // The snip stays in the waiting list: setting an outcome changes the
                             // tag and its time but moves nothing. With no target passed, w1 still
                             // has none.
                             EXPECT_EQ(d.waiting[0].outcome, SnipOutcome::Delivered);
                             EXPECT_EQ(*d.waiting[0].outcome_at_ms, kNow);
                             EXPECT_FALSE(d.waiting[0].target);
                           }},
                Transition{"outcome_with_target",
                           [](app::App& a) {
                             return said(
                                 set_snip_outcome(a, "w2", SnipOutcome::Unconfirmed, "slack"));
                           },
                           "ok",
                           {"w1", "w2"},
                           {"a1"},
                           {"t1", "t2"},
                           true,
                           true,
                           "",
                           [](const CoopData& d) { EXPECT_EQ(*d.waiting[1].target, "slack"); }},
                Transition{
                    "outcome_archived",
                    [](app::App& a) {
                      // Setting an outcome finds waiting snips only, so an archived id is refused
                      // and nothing is written, in contrast to retire_delivered.
                      return said(set_snip_outcome(a, "a1", SnipOutcome::Delivered, std::nullopt));
                    },
                    kNotInCoop,
                    {"w1", "w2"},
                    {"a1"},
                    {"t1", "t2"},
                    false,
                    false,
                    ""},
                Transition{"sweep",
                           [](app::App& a) { return std::to_string(coop_sweep(a)); },
                           "1",
                           {"w1"},
                           {"a1", "w2"},
                           {"t1", "t2"},
                           true,
                           true,
                           "Coop: broom swept 1 delivered snip(s) to the archive"},
                Transition{
                    "archive_many_twice",
                    [](app::App&
                           a) { return std::to_string(coop_archive_many(a, {"w2", "w2", "t1"})); },
                    "1",
                    {"w1"},
                    {"a1", "w2"},
                    {"t1", "t2"},
                    true,
                    true,
                    "Coop: snip w2 archived"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table shows only that an incinerated snip leaves the list. This checks that its image and
// its thumbnail are both gone from disk.
TEST_F(CoopTest, IncinerationRemovesTheFiles) {
  ASSERT_TRUE(coop_dirs(app));
  CoopData d;
  d.trashed.push_back(image_entry("t1", SnipState::Trashed));
  set_data(d);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(incinerate_snips(app, {"t1"}));
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(root() / "trash/t1.png"));
  EXPECT_FALSE(fs::exists(root() / "trash/t1.thumb.png"));
}

// No folders are made beforehand, so record_postmark has to see to them itself before it can write
// the image.
TEST_F(CoopTest, RecordPostmarkGoesStraightToTheArchive) {
  add_window("coop");
  Result<std::string> id = record_postmark(app, testing::solid(4, 4), "code", "slack",
                                           SnipOutcome::Gathered, CaptureMethod::Session);
  ASSERT_TRUE(id) << id.error();
  CoopData d = data();
  ASSERT_EQ(d.archived.size(), 1u);
  EXPECT_EQ(d.archived[0].id, *id);
  EXPECT_EQ(d.archived[0].state, SnipState::Archived);
  EXPECT_EQ(*d.archived[0].image_path, (root() / "archive" / (*id + ".png")).string());
  EXPECT_TRUE(fs::exists(*d.archived[0].thumb_path));
  // The list is compared whole: one call, with these exact arguments. The part before && keeps the
  // script from failing in a page that has not defined the function.
  EXPECT_EQ(
      fake.host.fake_window("coop")->scripts(),
      std::vector<std::string>{"window.__coopNotify && window.__coopNotify(0, false, null, 0)"});
}

TEST_F(CoopTest, OperationsReportAFolderThatCannotBeMade) {
  // A regular file at the root's path means the folder cannot be created there, so each operation
  // has to fail before it gets to any list.
  testing::spit(root(), "a file where the Coop folder belongs");
  EXPECT_FALSE(coop_archive(app, "x"));
  // An unknown id alone would give a count of 0 and no error, so a failure here comes from the
  // folder.
  EXPECT_FALSE(incinerate_snips(app, {"x"}));
  Result<std::string> r = record_postmark(app, testing::solid(2, 2), std::nullopt, std::nullopt,
                                          SnipOutcome::Gathered, CaptureMethod::Fast);
  ASSERT_FALSE(r);
  // The message must be about the folder, not the one used when an id is missing.
  EXPECT_NE(r.error(), "snip not found in the Coop");
}

}  // namespace
}  // namespace tarvo::coop
