// Hostile arguments through the dispatch, as a page that was taken over could
// send them: every call is answered, the bad ones with a clear error, and no
// snip, file or setting is lost or moved outside the Coop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "capture/road_fixture.h"
#include "coop/coop_state.h"
#include "coop/index_file.h"
#include "pen/marks.h"
#include "pen/pen_state.h"
#include "platform/fake/fake_hotkeys.h"
#include "settings/settings.h"
#include "support/case_name.h"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;

// "$BIG" in a case's arguments stands for a 10 MB text.
const std::string& big_text() {
  static const std::string s(10u << 20, 'a');
  return s;
}

std::string expand(std::string args) {
  size_t at = args.find("$BIG");
  if (at != std::string::npos) args.replace(at, 4, big_text());
  return args;
}

struct HostileCase {
  const char* name;
  const char* command;
  const char* args;
  // A part of the error text; nullptr when the call may succeed.
  const char* error;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileArgs : public capture::testing::RoadTest,
                    public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    app.platform().hotkeys = &hotkeys;
    Result<fs::path> r = coop::coop_dirs(app);
    ASSERT_TRUE(r) << r.error();
    root = *r;
    coop::CoopData d;
    d.waiting.push_back(entry("w1", coop::SnipState::Waiting));
    d.archived.push_back(entry("a1", coop::SnipState::Archived));
    d.trashed.push_back(entry("t1", coop::SnipState::Trashed));
    coop::save_coop_index(root, d);
    app.state<coop::CoopState>().lock()->data = d;
    // A file beside the Coop that a traversal id could reach.
    outside = root.parent_path() / "outside.png";
    std::ofstream(outside) << "not the Coop's";
  }

  coop::CoopSnip entry(const std::string& id, coop::SnipState state) {
    coop::CoopSnip s;
    s.id = id;
    s.state = state;
    s.outcome = coop::SnipOutcome::Unconfirmed;
    s.timestamp_ms = 1000;
    fs::path folder = root / std::string(coop::state_folder(state));
    s.image_path = (folder / (id + ".png")).string();
    s.thumb_path = (folder / (id + ".thumb.png")).string();
    std::ofstream(*s.image_path) << "img-" << id;
    std::ofstream(*s.thumb_path) << "thumb-" << id;
    if (state == coop::SnipState::Trashed) s.deleted_at_ms = 1000;
    return s;
  }

  platform::fake::FakeHotkeys hotkeys{fake.log};
  fs::path root;
  fs::path outside;
};

TEST_P(HostileArgs, AreRefusedClearlyAndLoseNothing) {
  const HostileCase& c = GetParam();
  const coop::CoopData before = app.state<coop::CoopState>().lock()->data;
  const settings::Settings settings_before = settings::current_settings(app);

  auto reply = fake.host.call_async("coop", c.command, expand(c.args));
  fake.host.run_posted();
  platform::fake::FakeAnswer a = reply->answer();
  ASSERT_TRUE(a.answered) << "the call was never answered";
  if (c.error != nullptr) {
    ASSERT_FALSE(a.resolved) << "accepted: " << a.json.substr(0, 200);
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error.substr(0, 400);
    EXPECT_LT(a.error.size(), 1000u) << "the error echoes the hostile text";
    EXPECT_EQ(app.state<coop::CoopState>().lock()->data, before);
    EXPECT_EQ(settings::current_settings(app), settings_before);
  }

  // Every record is still somewhere, with its files inside the Coop.
  const coop::CoopData after = app.state<coop::CoopState>().lock()->data;
  EXPECT_EQ(after.waiting.size() + after.archived.size() + after.trashed.size(), 3u);
  for (const auto* list : {&after.archived, &after.trashed}) {
    for (const coop::CoopSnip& s : *list) {
      ASSERT_TRUE(s.image_path);
      EXPECT_TRUE(fs::exists(*s.image_path)) << *s.image_path;
      EXPECT_EQ(fs::path(*s.image_path).parent_path().parent_path(), root);
    }
  }
  EXPECT_TRUE(fs::exists(outside));
  std::ifstream in(root / "index.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(coop::parse_coop_index(text.str())) << "index.json no longer parses";
}

constexpr const char* kNotInCoop = "snip not found in the Coop";

INSTANTIATE_TEST_SUITE_P(
    Dispatch, HostileArgs,
    ::testing::Values(
        // Ids that walk out of the Coop folder, or name a file rather than a record.
        HostileCase{"archive_parent_id", "coop_archive", R"({"id":"../outside"})", kNotInCoop},
        HostileCase{"archive_file_name", "coop_archive", R"({"id":"active/w1.png"})", kNotInCoop},
        HostileCase{"delete_absolute_id", "coop_delete", R"({"id":"/etc/passwd"})", kNotInCoop},
        HostileCase{"restore_parent_id", "coop_restore", R"({"id":"../trash/t1"})",
                    "not found in the Dead Letter Office"},
        // Without a target the delivery stops before it looks the id up.
        HostileCase{"deliver_parent_id", "coop_deliver", R"({"id":"../../outside"})",
                    "no target window in focus"},
        HostileCase{"resend_backslash_id", "coop_resend", R"({"id":"..\\..\\outside"})",
                    "no recorded destination"},
        HostileCase{"postmark_parent_id", "postmark_copy", R"({"id":"../a1"})", "not found"},
        HostileCase{"teach_nul_id", "coop_teach", R"({"id":"w1\u0000","landed":true})",
                    "no recorded destination"},
        HostileCase{"incinerate_parents", "coop_incinerate", R"({"ids":["..","../outside",""]})",
                    nullptr},
        HostileCase{"archive_many_parents", "coop_archive_many", R"({"ids":["../w1","/w1"]})",
                    nullptr},
        // Numbers out of their range, or not integers at all.
        HostileCase{"crop_past_u32", "commit_crop",
                    R"({"x":4294967296,"y":0,"width":10,"height":10})", "expected u32"},
        HostileCase{"crop_negative", "commit_crop", R"({"x":-1,"y":0,"width":10,"height":10})",
                    "expected u32"},
        HostileCase{"crop_fraction", "commit_crop", R"({"x":0.5,"y":0,"width":10,"height":10})",
                    "expected u32"},
        HostileCase{"crop_huge_no_snip", "commit_crop",
                    R"({"x":4294967295,"y":4294967295,"width":4294967295,"height":4294967295})",
                    ""},
        HostileCase{"retention_past_u64", "set_retention_days", R"({"days":18446744073709551616})",
                    "expected u64"},
        HostileCase{"retention_exponent", "set_retention_days", R"({"days":1e400})", "args"},
        HostileCase{"retention_max", "set_retention_days", R"({"days":18446744073709551615})",
                    ""},
        HostileCase{"minutes_max_clamped", "set_smart_clear_minutes",
                    R"({"minutes":18446744073709551615})", nullptr},
        HostileCase{"minutes_string", "set_smart_clear_minutes", R"({"minutes":"10"})",
                    "invalid type"},
        // 10 MB texts.
        HostileCase{"archive_big_id", "coop_archive", R"({"id":"$BIG"})", kNotInCoop},
        HostileCase{"hotkey_big", "set_hotkey",
                    R"({"ctrl":true,"alt":false,"shift":false,"meta":false,"code":"$BIG"})", ""},
        HostileCase{"destination_big_exe", "set_destination", R"({"exe":"$BIG","tier":"bogus"})",
                    ""},
        HostileCase{"tip_level_big", "set_tip_level", R"({"level":"$BIG"})", ""},
        HostileCase{"big_unknown_key", "coop_count", R"({"junk":"$BIG"})", nullptr},
        // Not an argument object at all.
        HostileCase{"args_not_json", "coop_archive", R"({"id":)", "invalid args"},
        HostileCase{"args_an_array", "coop_archive", R"(["w1"])", "missing required key id"},
        HostileCase{"args_deep_nesting", "coop_archive",
                    "{\"id\":\"w1\",\"x\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]"
                    "]]]]]]]]]]]]]]]]]]]]]]]]]",
                    "invalid args"}),
    tarvo::testing::ByPrintedCase{});

// Marks with huge and non-finite numbers are drawn (or dropped) in bounded
// time, and only counts past the bound are refused.
// The large values are built when their case runs: every test program
// registers the whole table at start-up.
struct MarksCase {
  const char* name;
  const char* literal;     // the value of "marks", or nullptr when built
  std::string (*built)();  // the value, for those too large to keep here
  const char* error;       // nullptr: exported
  std::string marks() const { return literal != nullptr ? literal : built(); }
};

void PrintTo(const MarksCase& c, std::ostream* os) { *os << c.name; }

std::string repeated(const std::string& item, size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out + "]";
}

class HostileMarks : public capture::testing::RoadTest,
                     public ::testing::WithParamInterface<MarksCase> {};

TEST_P(HostileMarks, ExportOrRefuseWithoutLosingTheSnip) {
  const MarksCase& c = GetParam();
  ASSERT_TRUE(coop::coop_dirs(app));
  pen::PenHold h;
  h.image.width = 640;
  h.image.height = 480;
  h.image.rgba.assign(size_t(640) * 480 * 4, 255);
  h.caught = true;
  h.token = 1;
  h.origin_window = 77;
  add_app_window(77, 900, "/usr/bin/editor", {0, 0, 800, 600}, "notes");
  app.state<pen::PenState>().lock()->held = std::move(h);
  fs::path out = dir.path() / "export.png";
  fake.host.save_answer = out.string();

  auto reply = fake.host.call_async("overlay", "pen_export", "{\"marks\":" + c.marks() + "}");
  fake.host.run_posted();
  platform::fake::FakeAnswer a = reply->answer();
  ASSERT_TRUE(a.answered);
  if (c.error == nullptr) {
    ASSERT_TRUE(a.resolved) << a.error.substr(0, 400);
    EXPECT_TRUE(fs::exists(out));
  } else {
    ASSERT_FALSE(a.resolved);
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error.substr(0, 400);
    // Still held: the user can draw fewer marks and send again.
    EXPECT_TRUE(app.state<pen::PenState>().lock()->held.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, HostileMarks,
    ::testing::Values(
        MarksCase{"huge_width", R"([[1e38,[[10,10],[600,400]]]])", nullptr, nullptr},
        MarksCase{"width_past_f32", R"([[1e39,[[10,10],[600,400]],"#00ff00",true]])", nullptr,
                  nullptr},
        MarksCase{"negative_width", R"([[-1e30,[[10,10]]]])", nullptr, nullptr},
        MarksCase{"points_far_outside",
                  R"([[2,[[-1e30,-1e30],[1e30,1e30],[3e38,-3e38],[5,5]],"#000000",true]])",
                  nullptr, nullptr},
        MarksCase{"points_past_f32", R"([[2,[[1e39,5],[-1e39,5],[5,1e39]],"#123456",true]])",
                  nullptr, nullptr},
        MarksCase{"ten_megabyte_colour", nullptr,
                  []() -> std::string { return R"([[1,[[5,5]],")" + big_text() + R"("]])"; },
                  nullptr},
        MarksCase{"marks_at_the_bound", nullptr,
                  []() { return repeated(R"([1,[[300,200]],"#00ff00"])", pen::kMaxMarks); },
                  nullptr},
        MarksCase{"endless_strokes_across_the_image", nullptr,
                  []() { return repeated(R"([3,[[-1e30,240],[1e30,240],[1e30,-1e30]]])", 50); },
                  nullptr},
        MarksCase{"one_mark_past_the_bound", nullptr,
                  []() { return repeated(R"([1,[]])", pen::kMaxMarks + 1); }, "too many marks"},
        MarksCase{"points_past_the_bound", nullptr,
                  []() { return "[[1," + repeated("[1,1]", pen::kMaxMarkPoints + 1) + "]]"; },
                  "too many marks"},
        // No page's JSON has these: its NaN and Infinity are written as null.
        MarksCase{"number_past_f64", R"([[1,[[1e400,5]]]])", nullptr, "number overflow"},
        MarksCase{"nan_from_the_page_arrives_as_null", R"([[null,[[5,null]]]])", nullptr,
                  "invalid type: null"},
        MarksCase{"marks_not_a_list", R"({"w":1})", nullptr, "invalid type"}),
    tarvo::testing::ByPrintedCase{});

}  // namespace
}  // namespace tarvo::app
