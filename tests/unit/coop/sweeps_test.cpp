/*
 * Exercises the jobs that empty the Coop by age or on request: deletion past a retention limit,
 * archiving of delivered snips, bulk archiving by id, and expiry of the trash. Most tests install
 * a CoopData with set_data, run one job against the fixture's app and fake clock, then compare the
 * returned count, the data in memory, the image files and the printed lines. Saves of the index
 * and scripts sent to the fake window are counted too, because a job should do each once however
 * many entries it moves. Ages sit exactly on a limit or one millisecond past it, so the comparison
 * itself is pinned down.
 */
#include "coop/sweeps.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <string_view>

#include "coop/index_file.h"
#include "coop/outcomes.h"
#include "coop_fixture.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Times are unsigned milliseconds, so the value is large enough that taking off the limit or an
// hour does not wrap: an hour back is still 996,400,000.
constexpr uint64_t kNow = 1'000'000'000;
constexpr u128 kLimit = 600'000;  // ten minutes

class Sweeps : public CoopTest {
 protected:
  // The window must exist before a sweep runs, since notifications() counts the scripts it
  // received. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(coop_dirs(app));
    add_window("coop");
    fake.clock.set_now_ms(kNow);
  }
  // Scripts run in the window stand for messages to the pages. The count starts anew with each
  // test's fixture and is never reset inside one.
  size_t notifications() { return fake.host.fake_window("coop")->scripts().size(); }
};

// The limit is strict: an age of exactly 600,000 ms stays and 600,001 ms goes. The count of 2 is
// one waiting entry plus one archived entry; trash is not touched even at time 0, as it has its
// own expiry.
TEST_F(Sweeps, RetentionBoundaries) {
  CoopData d;
  d.waiting.push_back(
      image_entry("equal", SnipState::Waiting, SnipOutcome::Unconfirmed, kNow - kLimit));
  d.waiting.push_back(
      image_entry("older", SnipState::Waiting, SnipOutcome::Gathered, kNow - kLimit - 1));
  // A capture time ahead of the clock must count as age zero. A plain unsigned subtraction would
  // wrap to a huge age and delete the newest entry.
  d.waiting.push_back(
      image_entry("future", SnipState::Waiting, SnipOutcome::Delivered, kNow + 5'000'000));
  d.archived.push_back(image_entry("old_archived", SnipState::Archived, SnipOutcome::Delivered, 0));
  d.trashed.push_back(image_entry("old_trash", SnipState::Trashed, SnipOutcome::Delivered, 0));
  set_data(d);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(retention_sweep(app, kLimit), 2u);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("Coop: retention swept 2 snip(s) past the dial\n"));
  CoopData now = data();
  EXPECT_THAT(ids_of(now.waiting), ElementsAre("equal", "future"));
  EXPECT_TRUE(now.archived.empty());
  EXPECT_THAT(ids_of(now.trashed), ElementsAre("old_trash"));
  EXPECT_FALSE(fs::exists(root() / "active/older.png"));
  // The thumbnail has to go with the image, or it would stay behind with no entry pointing to it.
  EXPECT_FALSE(fs::exists(root() / "active/older.thumb.png"));
  EXPECT_FALSE(fs::exists(root() / "archive/old_archived.png"));
  EXPECT_TRUE(fs::exists(root() / "trash/old_trash.png"));
  EXPECT_EQ(notifications(), 1u);
  // Reading the saved index back proves that the save came after the change and holds the same
  // data as memory.
  EXPECT_EQ(*parse_coop_index(testing::slurp(index_path())), now);
}

TEST_F(Sweeps, RetentionWithNothingDueDoesNothing) {
  CoopData d;
  d.waiting.push_back(image_entry("new", SnipState::Waiting, SnipOutcome::Unconfirmed, kNow));
  set_data(d);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(retention_sweep(app, kLimit), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // set_data writes no index, so a file here could only come from a needless save by the sweep.
  EXPECT_FALSE(fs::exists(index_path()));
  EXPECT_EQ(notifications(), 0u);
}

// Only waiting entries with the Delivered outcome are due. Their age runs from outcome_at_ms when
// it is set and from the capture time otherwise, so a snip captured an hour ago but delivered nine
// minutes ago stays.
TEST_F(Sweeps, SmartClearAgesByOutcomeTimeElseCaptureTime) {
  const u128 hour_ago = kNow - 3'600'000;
  auto delivered = [&](const char* id, u128 ts, std::optional<u128> outcome_at) {
    CoopSnip s = image_entry(id, SnipState::Waiting, SnipOutcome::Delivered, ts);
    s.outcome_at_ms = outcome_at;
    return s;
  };
  CoopData d;
  d.waiting.push_back(delivered("set_11_min_ago", hour_ago, kNow - 660'000));
  d.waiting.push_back(delivered("set_9_min_ago", hour_ago, kNow - 540'000));
  // With no outcome time the capture time decides: 660,000 ms is over the 600,000 limit, so this
  // one is archived.
  d.waiting.push_back(delivered("no_outcome_time", kNow - 660'000, std::nullopt));
  d.waiting.push_back(delivered("exactly_limit", hour_ago, kNow - kLimit));
  d.waiting.push_back(delivered("future", hour_ago, kNow + 1));
  // These are as old as can be, with capture time 0, which shows that the outcome and not the age
  // keeps them in the queue.
  for (SnipOutcome o :
       {SnipOutcome::Gathered, SnipOutcome::Unconfirmed, SnipOutcome::Undeliverable})
    d.waiting.push_back(image_entry(std::string(word_of(o)), SnipState::Waiting, o, 0));
  d.archived.push_back(image_entry("archived", SnipState::Archived, SnipOutcome::Delivered, 0));
  set_data(d);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(smart_clear_sweep(app, kLimit), 2u);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Coop: snip set_11_min_ago archived\n"));
  EXPECT_THAT(out, HasSubstr("Coop: snip no_outcome_time archived\n"));
  CoopData now = data();
  EXPECT_THAT(ids_of(now.waiting), ElementsAre("set_9_min_ago", "exactly_limit", "future",
                                               "gathered", "unconfirmed", "undeliverable"));
  // Newly archived entries are appended after those already there, in the order they had in the
  // queue.
  EXPECT_THAT(ids_of(now.archived), ElementsAre("archived", "set_11_min_ago", "no_outcome_time"));
  EXPECT_TRUE(fs::exists(root() / "archive/no_outcome_time.png"));
  EXPECT_EQ(notifications(), 1u);
}

// Counts the saves of index.json: each one is a rename onto the name.
class IndexSaves {
 public:
  // Non-blocking mode makes read fail once the queue is empty, which ends the loop in count()
  // instead of hanging the test.
  explicit IndexSaves(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
    // The folder is watched, not the file, because a rename puts a new file under the name and a
    // watch on the old one would not follow. IN_CLOSE_WRITE also catches a save written in place.
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~IndexSaves() { close(fd_); }
  // Reading drains the queue, so a second call would count only what happened since the first.
  int count() {
    int n = 0;
    alignas(inotify_event) char buf[8192];
    for (ssize_t len; (len = read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + len;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // A len of zero means that no name follows the header. The name is padded with NULs, and
        // the string_view ends at the first.
        if (e->len && std::string_view(e->name) == "index.json") ++n;
        // Events vary in size: the header plus len bytes, padding included. The kernel hands over
        // whole events only, so p ends exactly at buf + len.
        p += sizeof(inotify_event) + e->len;
      }
    return n;
  }

 private:
  int fd_;
};

// One way to archive in bulk; op returns how many entries it moved, and name becomes the suffix of
// the test's name.
struct Bulk {
  const char* name;
  std::function<uint64_t(app::App&)> op;
};

class BulkArchive : public Sweeps, public ::testing::WithParamInterface<Bulk> {};

// 200 due entries among others that stay: all move in one lock period, the
// index is saved once, the pages are told once, the queue keeps its order.
TEST_P(BulkArchive, SavesAndNotifiesOnce) {
  CoopData d;
  std::vector<std::string> due, stay;
  for (int i = 0; i < 300; ++i) {
    // Remainders 0 and 2 are delivered and 1 is gathered: of 300 entries 200 are due and 100 stay,
    // mixed so that a wrong order would show.
    bool delivered = i % 3 != 1;
    std::string id = fmt::format("{}-{}", 1000 + i, i);
    d.waiting.push_back(image_entry(id, SnipState::Waiting,
                                    delivered ? SnipOutcome::Delivered : SnipOutcome::Gathered,
                                    kNow - 3'600'000 + i));
    (delivered ? due : stay).push_back(id);
  }
  d.archived.push_back(image_entry("old", SnipState::Archived, SnipOutcome::Delivered, 0));
  set_data(d);
  // The watch starts after the data is in place, so only saves made by the operation are counted.
  IndexSaves saves(root());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(GetParam().op(app), due.size());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(saves.count(), 1);
  EXPECT_EQ(notifications(), 1u);
  CoopData now = data();
  EXPECT_EQ(ids_of(now.waiting), stay);
  std::vector<std::string> archived{"old"};
  archived.insert(archived.end(), due.begin(), due.end());
  EXPECT_EQ(ids_of(now.archived), archived);
  for (const std::string& id : due) {
    EXPECT_TRUE(fs::exists(root() / "archive" / (id + ".png"))) << id;
    EXPECT_THAT(out, HasSubstr(fmt::format("Coop: snip {} archived\n", id)));
  }
  EXPECT_EQ(*parse_coop_index(testing::slurp(index_path())), now);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, BulkArchive,
    ::testing::Values(Bulk{"smart_clear", [](app::App& a) { return smart_clear_sweep(a, kLimit); }},
                      Bulk{"broom", [](app::App& a) { return coop_sweep(a); }},
                      Bulk{"archive_many",
                           [](app::App& a) {
                             std::vector<std::string> ids;
                             for (const CoopSnip& s : a.state<CoopState>().lock()->data.waiting)
                               if (s.outcome == SnipOutcome::Delivered) ids.push_back(s.id);
                             // An unknown id and a repeated one must not change the result: the
                             // count is still 200, and the first entry is archived once.
                             ids.push_back("not-there");
                             ids.push_back(ids.front());
                             return coop_archive_many(a, ids);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

// The archive takes the order of the ids passed in, not that of the queue: c comes before a. The
// unknown zz is left out of the count.
TEST_F(Sweeps, ArchiveManyKeepsTheOrderGiven) {
  CoopData d;
  for (const char* id : {"a", "b", "c", "d"}) d.waiting.push_back(image_entry(id));
  set_data(d);
  EXPECT_EQ(coop_archive_many(app, {"c", "a", "zz"}), 2u);
  EXPECT_THAT(ids_of(data().archived), ElementsAre("c", "a"));
  EXPECT_THAT(ids_of(data().waiting), ElementsAre("b", "d"));
  // Nothing found: nothing saved, nobody told.
  size_t told = notifications();
  EXPECT_EQ(coop_archive_many(app, {"zz"}), 0u);
  EXPECT_EQ(notifications(), told);
}

// Expiry runs from deleted_at_ms, not from the capture time, which is 0 throughout. An entry
// without a deletion time is kept, and one exactly at the limit is kept as well.
TEST_F(Sweeps, TrashExpiry) {
  CoopData d;
  auto trashed = [&](const char* id, std::optional<u128> deleted_at) {
    CoopSnip s = image_entry(id, SnipState::Trashed, SnipOutcome::Unconfirmed, 0);
    s.deleted_at_ms = deleted_at;
    return s;
  };
  d.trashed.push_back(trashed("no_time", std::nullopt));
  d.trashed.push_back(trashed("seven_days", kNow - TRASH_TTL_MS));
  d.trashed.push_back(trashed("seven_days_1ms", kNow - TRASH_TTL_MS - 1));
  d.waiting.push_back(image_entry("waiting", SnipState::Waiting, SnipOutcome::Unconfirmed, 0));
  set_data(d);
  ::testing::internal::CaptureStdout();
  auto_incinerate(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Coop: incinerated 1 item(s)\n"));
  EXPECT_THAT(out, HasSubstr("Coop: auto-incinerated 1 expired item(s)\n"));
  EXPECT_THAT(ids_of(data().trashed), ElementsAre("no_time", "seven_days"));
  EXPECT_FALSE(fs::exists(root() / "trash/seven_days_1ms.png"));
  // Unlike the other sweeps, expiry of the trash sends no script to the window.
  EXPECT_EQ(notifications(), 0u);

  // Nothing due: no line at all.
  ::testing::internal::CaptureStdout();
  auto_incinerate(app);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(SweepAge, FutureIsZero) {
  EXPECT_EQ(age_ms(10, 20), 0u);
  // The largest 128-bit value must come back whole, so the age may not be narrowed to 64 bits on
  // the way.
  EXPECT_EQ(age_ms(~u128(0), 0), ~u128(0));
}

}  // namespace
}  // namespace tarvo::coop
