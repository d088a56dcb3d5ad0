// The Coop's page commands, notifications, lookups and the coop-thumb scheme.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "app/entry.h"
#include "coop/index_file.h"
#include "coop/lists.h"
#include "coop/lookups.h"
#include "coop/notify.h"
#include "coop/outcomes.h"
#include "coop/thumb_scheme.h"
#include "coop_fixture.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixture that plugs the fake host into the real command dispatcher and thumbnail server, so tests
// send argument text by command name and read back the JSON a page would get.
class CoopCommands : public CoopTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(coop_dirs(app));
    // Both handlers capture the fixture and work on its app. They must be installed before a test
    // uses call() or fetches a coop-thumb address.
    fake.host.set_command_handler([this](platform::CommandCall c) {
      return app::dispatch_command(app, app::command_table(), std::move(c));
    });
    fake.host.register_scheme("coop-thumb", [this](const platform::SchemeRequest& r) {
      return serve_coop_thumb(app, r);
    });
  }

  // Folds both outcomes into one string: the JSON on success, or "rejected: " followed by the
  // error. One EXPECT_EQ can then check either. A command left unanswered fails the test under its
  // name but lets it run on.
  std::string call(const std::string& name, const std::string& args = "{}") {
    platform::fake::FakeAnswer a = fake.host.call("coop", name, args);
    EXPECT_TRUE(a.answered) << name;
    return a.resolved ? a.json : "rejected: " + a.error;
  }

  // Keeps the order of the answer, which is what the callers check. A rejected command yields text
  // that is not JSON, so the parse throws and the test fails.
  std::vector<std::string> listed(const std::string& name) {
    std::vector<std::string> ids;
    for (const auto& e : nlohmann::json::parse(call(name))) ids.push_back(e["id"]);
    return ids;
  }
};

TEST_F(CoopCommands, ListsInDisplayOrder) {
  // With nothing stored, each list is an empty array rather than null or a rejection.
  for (const char* name : {"coop_list", "postmarks_list", "coop_list_trash"})
    EXPECT_EQ(call(name), "[]") << name;
  CoopData d;
  d.waiting.push_back(image_entry("old", SnipState::Waiting, SnipOutcome::Delivered, 100));
  d.waiting.push_back(image_entry("same1", SnipState::Waiting, SnipOutcome::Unconfirmed, 300));
  d.waiting.push_back(image_entry("same2", SnipState::Waiting, SnipOutcome::Unconfirmed, 300));
  d.waiting.push_back(image_entry("restored", SnipState::Waiting, SnipOutcome::Unconfirmed, 50));
  d.archived.push_back(image_entry("arch300", SnipState::Archived, SnipOutcome::Gathered, 300));
  d.archived.push_back(image_entry("arch200", SnipState::Archived, SnipOutcome::Gathered, 200));
  // Two entries without a deletion time, stored on either side of del5, show where such entries
  // sort and that they keep their stored order among themselves.
  CoopSnip no_time = image_entry("no_time", SnipState::Trashed);
  no_time.deleted_at_ms.reset();
  CoopSnip no_time2 = image_entry("no_time2", SnipState::Trashed);
  no_time2.deleted_at_ms.reset();
  d.trashed.push_back(no_time);
  d.trashed.push_back(image_entry("del5", SnipState::Trashed, SnipOutcome::Gathered, 5));
  d.trashed.push_back(no_time2);
  d.trashed.push_back(image_entry("del9", SnipState::Trashed, SnipOutcome::Gathered, 9));
  set_data(d);

  // Newest first: 300, 300, 100, 50. The tie at 300 keeps stored order, so same1 stays ahead of
  // same2, and the sort has to be stable.
  EXPECT_THAT(listed("coop_list"), ElementsAre("same1", "same2", "old", "restored"));
  // Waiting and archived entries merge into one run by time. At 300 the two waiting entries come
  // before arch300, so on a tie waiting goes first.
  EXPECT_THAT(listed("postmarks_list"),
              ElementsAre("same1", "same2", "arch300", "arch200", "old", "restored"));
  // The latest deletion leads, and entries with no deletion time go last.
  EXPECT_THAT(listed("coop_list_trash"), ElementsAre("del9", "del5", "no_time", "no_time2"));

  // Each element is the record as index.json writes it, without whitespace.
  std::string one;
  append_snip_json(one, d.archived[1]);
  // arch200 sits in the middle of the list, so a comma directly on both sides proves that the
  // whole record matches with no padding around it.
  EXPECT_THAT(call("postmarks_list"), HasSubstr("," + one + ","));
}

// The page's incremental road: every id in order, only the records whose
// revision it does not hold, and the counts beside them.
TEST_F(CoopCommands, ListsSinceTheVersionThePageHolds) {
  CoopData d;
  d.waiting.push_back(image_entry("old", SnipState::Waiting, SnipOutcome::Delivered, 100));
  d.waiting.push_back(image_entry("new", SnipState::Waiting, SnipOutcome::Gathered, 300));
  d.archived.push_back(image_entry("arch", SnipState::Archived, SnipOutcome::Gathered, 200));
  d.trashed.push_back(image_entry("del", SnipState::Trashed));
  set_data(d);
  using nlohmann::json;
  auto since = [&](const char* name, uint64_t version) {
    return json::parse(call(name, json{{"since", version}}.dump()));
  };
  auto changed_ids = [](const json& a) {
    std::vector<std::string> ids;
    for (const auto& c : a["changed"]) ids.push_back(c["id"]);
    return ids;
  };

  // Version 0 stands for a page that holds nothing yet, so every waiting record comes back in
  // full.
  json first = since("coop_list_since", 0);
  EXPECT_EQ(first["ids"], json::parse(R"(["new","old"])"));
  EXPECT_THAT(changed_ids(first), ElementsAre("new", "old"));
  EXPECT_EQ(first["trash"], 1);
  EXPECT_EQ(first["archived"], 1);
  // Each record as the whole list writes it.
  EXPECT_EQ(json::parse(call("coop_list"))[1], first["changed"][1]);
  // The version is carried over from the answer instead of being written as a literal, so the test
  // relies on how versions compare and not on their values.
  uint64_t v1 = first["version"];

  // Nothing changed: nothing sent but the order, and the version stays.
  json again = since("coop_list_since", v1);
  EXPECT_EQ(again["ids"], first["ids"]);
  EXPECT_TRUE(again["changed"].empty());
  EXPECT_EQ(again["version"], v1);

  // One changed, one arrived: only those two, under a new version.
  d.waiting[0].outcome = SnipOutcome::Undeliverable;
  d.waiting.push_back(image_entry("newest", SnipState::Waiting, SnipOutcome::Gathered, 400));
  // The whole data set is replaced, yet "new" has the same content as before. The check below
  // expects it to be left out of the changed records, so a rewrite alone must not count as a
  // change.
  set_data(d);
  json later = since("coop_list_since", v1);
  // "newest" was appended last but has time 400, so it leads the order.
  EXPECT_EQ(later["ids"], json::parse(R"(["newest","new","old"])"));
  EXPECT_THAT(changed_ids(later), ElementsAre("newest", "old"));
  EXPECT_GT(later["version"].get<uint64_t>(), v1);
  // A read that started before the last answer came (named the older
  // version) still gets what changed since; the newest version gets nothing.
  EXPECT_THAT(changed_ids(since("coop_list_since", v1)), ElementsAre("newest", "old"));
  EXPECT_TRUE(since("coop_list_since", later["version"])["changed"].empty());
  // A version the host never gave is answered whole.
  EXPECT_THAT(changed_ids(since("coop_list_since", 999)), ElementsAre("newest", "new", "old"));

  // An entry that leaves and comes back is sent again.
  CoopSnip back = d.waiting[1];
  // Waiting holds old, new, newest at this point, so index 1 is "new". It was copied first because
  // it has to return unchanged later.
  d.waiting.erase(d.waiting.begin() + 1);
  set_data(d);
  json gone = since("coop_list_since", later["version"]);
  // A removal shows only as an id missing from the order; a page has to drop records whose ids are
  // no longer listed.
  EXPECT_EQ(gone["ids"], json::parse(R"(["newest","old"])"));
  d.waiting.push_back(back);
  set_data(d);
  // The base is the version read while "new" was absent. Its content is the same as before, but a
  // page that dropped it needs the record again.
  EXPECT_THAT(changed_ids(since("coop_list_since", gone["version"])), ElementsAre("new"));

  // Postmarks keep their own versions.
  json pm = since("postmarks_list_since", 0);
  // Waiting and archived together by time: 400, 300, 200, 100.
  EXPECT_EQ(pm["ids"], json::parse(R"(["newest","new","arch","old"])"));
  EXPECT_THAT(changed_ids(pm), ElementsAre("newest", "new", "arch", "old"));
  EXPECT_FALSE(pm.contains("trash"));
  EXPECT_TRUE(since("postmarks_list_since", pm["version"])["changed"].empty());

  // Leaving out the version is an error and is not treated as 0.
  EXPECT_THAT(call("coop_list_since", "{}"), HasSubstr("rejected: invalid args `since`"));
}

// The perch's rounds: the entries that never landed, oldest first; the count
// alone unless the rounds are asked for.
TEST_F(CoopCommands, PerchRoundsAreTheUnlandedOldestFirst) {
  CoopData d;
  d.waiting.push_back(image_entry("late", SnipState::Waiting, SnipOutcome::Undeliverable, 300));
  d.waiting.push_back(image_entry("landed", SnipState::Waiting, SnipOutcome::Delivered, 200));
  d.waiting.push_back(image_entry("unsure", SnipState::Waiting, SnipOutcome::Unconfirmed, 250));
  d.waiting.push_back(image_entry("early", SnipState::Waiting, SnipOutcome::Gathered, 100));
  set_data(d);
  // Of the four waiting entries, the Delivered and Unconfirmed ones are left out, giving 2. The
  // exact match also shows that no "rounds" key is written when they are not asked for.
  EXPECT_EQ(call("coop_rounds", R"({"rounds":false})"), R"({"count":2})");
  auto a = nlohmann::json::parse(call("coop_rounds", R"({"rounds":true})"));
  EXPECT_EQ(a["count"], 2);
  std::vector<std::string> ids;
  for (const auto& r : a["rounds"]) ids.push_back(r["id"]);
  // Time 100 comes before 300, the reverse of the order coop_list uses.
  EXPECT_THAT(ids, ElementsAre("early", "late"));
}

TEST_F(CoopCommands, ListedTextEntries) {
  CoopData d;
  CoopSnip t;
  t.id = "t";
  t.kind = SnipKind::Text;
  t.text_path = (root() / "active/t.txt").string();
  t.text_preview = "hi";
  t.char_count = 2;
  // One more than 2 to the 64th, too large for a 64-bit integer, so the writer must handle the
  // full 128-bit value.
  t.timestamp_ms = (u128(1) << 64) + 1;
  t.method = CaptureMethod::Text;
  t.outcome = SnipOutcome::Gathered;
  d.waiting.push_back(t);
  set_data(d);
  std::string json = call("coop_list");
  // The answer is checked as text, not parsed: a parser that falls back to a double would lose the
  // last digit of the timestamp. Missing paths must be written as null, not omitted, and the key
  // order is pinned too.
  EXPECT_THAT(json, HasSubstr(R"("kind":"text","image_path":null,"thumb_path":null,"text_path":)"));
  EXPECT_THAT(json, HasSubstr(R"("text_preview":"hi","char_count":2,)"));
  EXPECT_THAT(json, HasSubstr(R"("timestamp_ms":18446744073709551617,)"));
}

TEST_F(CoopCommands, CountsAndNextId) {
  EXPECT_EQ(call("coop_next_id"), "null");
  CoopData d;
  d.waiting.push_back(image_entry("d1", SnipState::Waiting, SnipOutcome::Delivered));
  d.waiting.push_back(image_entry("d2", SnipState::Waiting, SnipOutcome::Delivered));
  d.waiting.push_back(image_entry("u1"));
  d.trashed.push_back(image_entry("t1", SnipState::Trashed));
  set_data(d);
  // Three entries wait, but the two delivered ones are not counted, which leaves u1.
  EXPECT_EQ(call("coop_count"), "1");
  EXPECT_EQ(call("coop_trash_count"), "1");
  EXPECT_EQ(call("coop_next_id"), "\"d1\"");  // delivered entries still count as next

  ::testing::internal::CaptureStdout();
  // The steps from here on build on each other, each starting from the state the previous one
  // left, so their order matters.
  EXPECT_EQ(call("coop_incinerate", R"({"ids":["t1"]})"), "1");
  EXPECT_EQ(call("coop_trash_count"), "0");
  // A repeated id counts once and an unknown id is skipped without rejecting the batch. The answer
  // is the number of entries moved.
  EXPECT_EQ(call("coop_archive_many", R"({"ids":["d1","d1","nope"]})"), "1");
  // d2 is the one delivered entry still waiting. The sweep takes it and leaves u1, which the
  // delete below needs; a second sweep finds nothing.
  EXPECT_EQ(call("coop_sweep"), "1");
  EXPECT_EQ(call("coop_sweep"), "0");
  EXPECT_EQ(call("coop_archive", R"({"id":"nope"})"), "rejected: snip not found in the Coop");
  EXPECT_EQ(call("coop_delete", R"({"id":"u1"})"), "null");
  EXPECT_EQ(call("coop_restore", R"({"id":"u1"})"), "null");
  // The restore just before took u1 out of the trash, so repeating it is rejected.
  EXPECT_EQ(call("coop_restore", R"({"id":"u1"})"),
            "rejected: snip not found in the Dead Letter Office");
  std::string out = ::testing::internal::GetCapturedStdout();
  // Total output lines for the nine commands run under capture. Adding or removing a printed line
  // in one of them changes this number.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
  EXPECT_THAT(call("coop_archive", "{}"), HasSubstr("rejected: invalid args `id`"));
}

TEST_F(CoopCommands, NotificationsCarryCountFlagAndNote) {
  add_window("coop");
  add_window("perch");
  // The fourth figure is the whole queue's length, delivered entries too.
  CoopData d;
  d.waiting.push_back(image_entry("landed", SnipState::Waiting, SnipOutcome::Delivered));
  d.waiting.push_back(image_entry("waits"));
  set_data(d);
  ::testing::internal::CaptureStdout();
  // The note ends up inside a script string, so quotes, backslashes and newlines must be escaped.
  // U+2028 is legal in JSON but ended a line in older JavaScript, so it must be escaped as well.
  notify_coop_pages(app, 3, true, std::string("a \"quote\" \\ and\nline \u2028"));
  notify_coop_pages(app, 0, false, std::nullopt);
  std::string out = ::testing::internal::GetCapturedStdout();
  auto coop = fake.host.fake_window("coop")->scripts();
  ASSERT_EQ(coop.size(), 2u);
  // The first figure is the 3 the caller passed; the last is 2, taken from the stored queue.
  EXPECT_EQ(coop[0],
            "window.__coopNotify && window.__coopNotify(3, true, \"a \\\"quote\\\" \\\\ and\\nline "
            "\\u2028\", 2)");
  EXPECT_EQ(coop[1], "window.__coopNotify && window.__coopNotify(0, false, null, 2)");
  EXPECT_THAT(fake.host.fake_window("perch")->scripts(),
              ElementsAre("window.__perchNotify && window.__perchNotify(3, true)",
                          "window.__perchNotify && window.__perchNotify(0, false)"));
  // Only a given note reaches the perch.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);  // "Tarvo note:" spans two lines
  EXPECT_THAT(out, HasSubstr("Tarvo note: a \"quote\""));
}

TEST_F(CoopCommands, NotificationsSkipWindowsThatDoNotExist) {
  add_window("perch");
  notify_coop_pages(app, 1, false, std::nullopt);
  // The absent coop window must not stop the perch from getting its script.
  EXPECT_EQ(fake.host.fake_window("perch")->scripts().size(), 1u);
  EXPECT_EQ(fake.host.fake_window("coop"), nullptr);
}

TEST_F(CoopCommands, APageListingBackDuringANotificationDoesNotDeadlock) {
  add_window("coop");
  CoopData d;
  d.waiting.push_back(image_entry("w1"));
  d.waiting.push_back(image_entry("w2"));
  set_data(d);
  std::vector<std::string> seen;
  // Plays a page that lists the Coop again as soon as it is notified. If the notification were
  // sent while holding a lock that listing also needs, this call would never return.
  fake.host.fake_window("coop")->on_eval = [&](const std::string&) {
    seen.push_back(call("coop_list"));
  };
  // Archiving runs on its own thread so that the test can time out on a hang.
  auto done = std::async(std::launch::async, [&] {
    ::testing::internal::CaptureStdout();
    Status s = coop_archive(app, "w1");
    ::testing::internal::GetCapturedStdout();
    return s.ok();
  });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Standard output is still captured by the stuck thread.
    std::fprintf(stderr, "coop_archive deadlocked while the page listed the Coop\n");
    // A normal return would hang as well, because the future from std::async waits for its thread
    // when destroyed. _Exit ends the process without running destructors.
    std::_Exit(1);
  }
  EXPECT_TRUE(done.get());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0], HasSubstr("\"id\":\"w2\""));
  // The listing made during the notification already lacks w1, so the change has to be visible
  // before pages are told.
  EXPECT_THAT(seen[0], ::testing::Not(HasSubstr("\"id\":\"w1\"")));
}

TEST_F(CoopCommands, LookupsSearchTheirLists) {
  CoopData d;
  CoopSnip w = image_entry("w", SnipState::Waiting);
  w.source = "code";
  w.target = "slack";
  w.variant = "edited";
  w.method = CaptureMethod::Session;
  d.waiting.push_back(w);
  CoopSnip a = image_entry("a", SnipState::Archived);
  a.variant = "original";
  d.archived.push_back(a);
  d.trashed.push_back(image_entry("t", SnipState::Trashed));
  CoopSnip text;
  text.id = "x";
  text.kind = SnipKind::Text;
  text.text_path = (root() / "active/x.txt").string();
  d.waiting.push_back(text);
  set_data(d);

  auto info = snip_delivery_info(app, "w");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info->source, "code");
  EXPECT_EQ(info->method, CaptureMethod::Session);
  EXPECT_TRUE(info->edited);
  // x sets no variant, and only "edited" is expected to count as edited here.
  EXPECT_FALSE(snip_delivery_info(app, "x")->edited);
  EXPECT_EQ(*snip_target(app, "w"), "slack");
  EXPECT_EQ(*snip_image_path(app, "w"), *w.image_path);
  EXPECT_EQ(*snip_kind(app, "x"), SnipKind::Text);
  EXPECT_EQ(*snip_text_path(app, "x"), *text.text_path);

  // Which lookups should find an id: those limited to waiting entries, those that also cover
  // archived ones, and the thumbnail lookup, which reaches the trash too.
  struct Where {
    const char* id;
    bool waiting_only, postmark, thumb;
  };
  // t is found by its thumbnail alone, x has no image and so no thumbnail, and W shows that ids
  // are case-sensitive.
  for (const Where& c : {Where{"w", true, true, true}, Where{"a", false, true, true},
                         Where{"t", false, false, true}, Where{"x", true, true, false},
                         Where{"W", false, false, false}, Where{"nope", false, false, false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(snip_kind(app, c.id).has_value(), c.waiting_only);
    EXPECT_EQ(snip_delivery_info(app, c.id).has_value(), c.waiting_only);
    EXPECT_EQ(find_postmark(app, c.id).has_value(), c.postmark);
    // Needs both a postmark and an image: t fails the first condition and x the second.
    EXPECT_EQ(pen_edit_source(app, c.id).has_value(), c.postmark && c.thumb);
    EXPECT_EQ(thumb_path_for(app, c.id).has_value(), c.thumb);
  }
  // a has an image but is archived; x is waiting but is text. Either is enough for no answer.
  EXPECT_FALSE(snip_image_path(app, "a"));
  EXPECT_FALSE(snip_image_path(app, "x"));

  CoopData held = data();
  // Works on the copy passed in. An id that is not waiting, even an archived one, gives no result
  // and leaves the copy equal to the stored data.
  EXPECT_FALSE(take_waiting_by_id(held, "a"));
  EXPECT_EQ(held, data());
  EXPECT_TRUE(take_waiting_by_id(held, "w"));
  EXPECT_THAT(ids_of(held.waiting), ElementsAre("x"));
  // The taken entry is appended after a, with its state changed to match its new list.
  EXPECT_EQ(held.archived.back().id, "w");
  EXPECT_EQ(held.archived.back().state, SnipState::Archived);
}

TEST_F(CoopCommands, PathLookupsNeverLeadOutside) {
  fs::path outside = dir.path() / "secret.png";
  // The file really exists, so the refusal must come from where it lies and not from a failed
  // open.
  testing::spit(outside, "secret");
  CoopData d;
  CoopSnip s = image_entry("w");
  s.thumb_path = outside.string();
  d.waiting.push_back(s);
  set_data(d);
  EXPECT_FALSE(thumb_path_for(app, "w"));
  EXPECT_EQ(fake.host.fetch("coop-thumb", "/w").status, 404);
}

TEST_F(CoopCommands, ALinkPlantedInTheCoopIsNotServed) {
  fs::path outside = dir.path() / "secret.png";
  testing::spit(outside, "secret");
  CoopData d;
  CoopSnip s = image_entry("w");
  fs::remove(*s.thumb_path);
  // The recorded path stays as it was and only its target lies elsewhere, so comparing path text
  // is not enough; the link has to be resolved. The real file is removed first because creating a
  // link over an existing name fails.
  fs::create_symlink(outside, *s.thumb_path);
  d.waiting.push_back(s);
  set_data(d);
  EXPECT_FALSE(thumb_path_for(app, "w"));
  platform::SchemeResponse r = fake.host.fetch("coop-thumb", "/w");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
}

TEST_F(CoopCommands, ThumbSchemeServesKnownIdsOnly) {
  CoopData d;
  d.waiting.push_back(image_entry("1-0"));
  d.archived.push_back(image_entry("2-0", SnipState::Archived));
  d.trashed.push_back(image_entry("3-0", SnipState::Trashed));
  CoopSnip gone = image_entry("4-0");
  // A known id whose file is gone must give 404, as must the text entry below, which has no
  // thumbnail.
  fs::remove(*gone.thumb_path);
  d.waiting.push_back(gone);
  CoopSnip text;
  text.id = "5-0";
  text.kind = SnipKind::Text;
  d.waiting.push_back(text);
  // An entry whose id looks like a path: still only an id.
  d.waiting.push_back(image_entry("x"));
  set_data(d);

  // Extra leading slashes and a query are ignored, and waiting, archived and trashed entries are
  // all served.
  for (const char* path : {"/1-0", "//1-0", "/1-0?t=3", "/2-0", "/3-0"}) {
    platform::SchemeResponse r = fake.host.fetch("coop-thumb", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "image/png");
    EXPECT_THAT(r.headers,
                ElementsAre(std::pair<std::string, std::string>("Cache-Control", "no-store")));
    // Skips the slashes and takes three characters, so "//1-0" and "/1-0?t=3" both give "1-0".
    // Paths added to this loop need ids of exactly that length.
    std::string id = std::string(path).substr(std::string(path).find_first_not_of('/'), 3);
    EXPECT_EQ(r.body, "thumb-" + id) << path;
  }
  // Entry x exists with a thumbnail, so a server that collapsed "/../x" or decoded "%2e%2e" would
  // answer 200. A trailing slash is not trimmed either: "/1-0/" is a different id from "1-0".
  for (const char* path :
       {"/../x", "/%2e%2e/x", "/active/x.thumb.png", "/nope", "/", "", "/4-0", "/5-0", "/1-0/"}) {
    platform::SchemeResponse r = fake.host.fetch("coop-thumb", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
  }
}

}  // namespace
}  // namespace tarvo::coop
