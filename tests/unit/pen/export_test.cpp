// Export on the fake: the save dialog, the PNG file, the clipboard and the Coop.
#include "pen/export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/road_fixture.h"
#include "coop/coop_state.h"
#include "coop/index_file.h"
#include "pen/pen_cases.h"
#include "pen/pen_state.h"
#include "util/html_escape.h"
#include "util/png.h"

namespace tarvo::pen {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the PNG bytes as they are. A file that cannot be opened gives an empty string
// and no error, so a missing export shows up as a failed decode.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using tarvo::testing::kEditor;
using tarvo::testing::kMarks;

// hold() puts a snip straight into the pen, export_now() runs the command on it, and data(),
// held() and the files under out show where it went, so no cut has to be made first.
class PenExport : public capture::testing::RoadTest {
 protected:
  void SetUp() override {
    // hold() and held() lock this state, so it has to be managed before either runs.
    app.manage(PenState{});
    ASSERT_TRUE(coop::coop_dirs(app));
    add_app_window(kEditor, 900, "/usr/bin/editor", {0, 0, 800, 600}, "notes");
    out = dir.path() / "out";
    fs::create_directories(out);
  }

  // Makes one of two kinds of hold: with coop_id an edit of a stored snip, which has no origin
  // window, and without it a fresh cut from kEditor.
  void hold(bool caught, std::optional<std::string> coop_id = std::nullopt) {
    PenHold h;
    h.image.width = h.image.height = 16;
    // White and opaque, so any other colour in the result comes from the marks.
    h.image.rgba.assign(16 * 16 * 4, 255);
    h.caught = caught;
    h.token = 1;
    if (coop_id) {
      h.coop_id = coop_id;
      h.method = coop::CaptureMethod::Fast;
    } else {
      h.origin_window = kEditor;
    }
    app.state<PenState>().lock()->held = std::move(h);
  }

  // The reply is filled in later than the call, so the posted work is run before the answer is
  // read.
  platform::fake::FakeAnswer export_now(const std::string& args = kMarks) {
    auto reply = fake.host.call_async("overlay", "pen_export", args);
    fake.host.run_posted();
    return reply->answer();
  }

  // Returns a copy, which does not follow later changes: take it after the export.
  coop::CoopData data() { return app.state<coop::CoopState>().lock()->data; }
  bool held() { return app.state<PenState>().lock()->held.has_value(); }

  fs::path out;
};

// An uncaught hold gives the same error as an empty pen. The refusal comes before any dialog
// opens, and the hold stays for its countdown.
TEST_F(PenExport, NothingCaughtAnswersAndChangesNothing) {
  EXPECT_EQ(export_now().error, "nothing held by the pen");
  hold(false);  // a countdown still runs: not the editor's
  EXPECT_EQ(export_now().error, "nothing held by the pen");
  EXPECT_TRUE(held());
  EXPECT_FALSE(logged("save dialog"));
  EXPECT_EQ(data().waiting.size(), 0u);
}

TEST_F(PenExport, BadMarksRejectTheCallAndKeepTheSnip) {
  hold(true);
  // Column 27 is the opening quote of the second pts, counted from 1 in the whole argument text
  // and not from the start of the array.
  EXPECT_EQ(export_now(R"({"marks":[{"w":1,"pts":[],"pts":[]}]})").error,
            "invalid args `marks` for command `pen_export`: duplicate field `pts` at line 1 "
            "column 27");
  EXPECT_TRUE(held());
}

TEST_F(PenExport, WritesAPngAndRecordsItInPostmarks) {
  hold(true);
  fake.host.save_answer = (out / "mine").string();
  auto a = export_now();
  ASSERT_TRUE(a.resolved) << a.error;
  EXPECT_EQ(a.json, "null");
  EXPECT_FALSE(held());

  const platform::SaveDialogSpec& dialog = fake.host.last_save_dialog;
  EXPECT_EQ(dialog.title, "Export snip");
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].first, "PNG image");
  EXPECT_EQ(dialog.filters[0].second, "*.png");
  EXPECT_TRUE(dialog.initial_path.empty());

  // ".png" added; the marks are drawn in.
  auto png = png::decode_rgba(slurp(out / "mine.png"));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 16u);
  // Pixel (8, 8), where kMarks puts its dot: (8 × 16 + 8) × 4 is byte 544. The hold was white
  // there, so 0xd9 and 0x4f, the red and green of the default ink, prove that the mark was drawn.
  const uint8_t* mid = &png->rgba[(8 * 16 + 8) * 4];
  EXPECT_EQ(mid[0], 0xd9);
  EXPECT_EQ(mid[1], 0x4f);

  coop::CoopData d = data();
  EXPECT_EQ(d.waiting.size(), 0u);
  ASSERT_EQ(d.archived.size(), 1u);
  EXPECT_EQ(d.archived[0].outcome, coop::SnipOutcome::Gathered);
  EXPECT_EQ(d.archived[0].target, "editor");
  EXPECT_EQ(d.archived[0].source, "editor");
  ASSERT_TRUE(clipboard.image);
  // PNG is lossless, so the decoded file can be compared byte for byte with the clipboard image.
  EXPECT_EQ(clipboard.image->rgba, png->rgba);
  EXPECT_FALSE(snipping());
}

TEST_F(PenExport, AnotherExtensionIsKeptAndTheDataIsStillPng) {
  hold(true);
  fake.host.save_answer = (out / "pic.jpg").string();
  ASSERT_TRUE(export_now().resolved);
  EXPECT_TRUE(png::decode_rgba(slurp(out / "pic.jpg")));
  EXPECT_FALSE(fs::exists(out / "pic.jpg.png"));
}

TEST_F(PenExport, CancelKeepsTheMarkedSnipWaiting) {
  hold(true);
  fake.host.save_answer = std::nullopt;
  auto a = export_now();
  ASSERT_TRUE(a.resolved) << a.error;
  // Cancelling is no error: the answer is the same null as after a write, and the snip's place in
  // the Coop tells the two apart.
  EXPECT_EQ(a.json, "null");
  coop::CoopData d = data();
  ASSERT_EQ(d.waiting.size(), 1u);
  EXPECT_EQ(d.waiting[0].outcome, coop::SnipOutcome::Gathered);
  EXPECT_EQ(d.archived.size(), 0u);
  ASSERT_TRUE(clipboard.image);
  EXPECT_EQ(clipboard.image->rgba[(8 * 16 + 8) * 4], 0xd9);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(PenExport, FailedWriteAnswersTheErrorAndKeepsTheSnipWaiting) {
  hold(true);
  // The parent folder does not exist and the export does not create it, so the write fails.
  fake.host.save_answer = (out / "missing-folder" / "x.png").string();
  ::testing::internal::CaptureStdout();
  auto a = export_now();
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(a.resolved);
  // The editor is gone by now: the perch tells the user.
  EXPECT_NE(printed.find("Tarvo note: " + html_escape(a.error)), std::string::npos) << printed;
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(a.error.rfind("couldn't write the PNG: ", 0), 0u) << a.error;
  EXPECT_NE(a.error.find("missing-folder"), std::string::npos) << a.error;
  coop::CoopData d = data();
  EXPECT_EQ(d.waiting.size(), 1u);
  EXPECT_EQ(d.archived.size(), 0u);
}

TEST_F(PenExport, AddedExtensionOnAnExistingFileAsksAgainBeforeWriting) {
  hold(true);
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the export looks at it.
  std::ofstream(out / "shot.png") << "keep me";
  // The dialog asked about "shot", not "shot.png": it opens again on the
  // full name, and this time the user cancels.
  fake.host.save_answers = {(out / "shot").string(), std::nullopt};
  ASSERT_TRUE(export_now().resolved);
  EXPECT_EQ(fake.host.last_save_dialog.initial_path, (out / "shot.png").string());
  EXPECT_EQ(slurp(out / "shot.png"), "keep me");
  EXPECT_EQ(data().waiting.size(), 1u);

  // Confirmed the second time: written over.
  hold(true);
  // The second answer already ends in ".png" and was confirmed in its own dialog, so the file is
  // written without a third question.
  fake.host.save_answers = {(out / "shot").string(), (out / "shot.png").string()};
  ASSERT_TRUE(export_now().resolved);
  EXPECT_TRUE(png::decode_rgba(slurp(out / "shot.png")));
}

TEST_F(PenExport, CoopHoldPairsAnEditThatLandsInPostmarks) {
  hold(true, std::string("orig"));
  // The stored original the edit pairs with.
  coop::CoopSnip s;
  // The same id as in the hold; the edit carries it as its pair_id.
  s.id = "orig";
  s.state = coop::SnipState::Waiting;
  s.outcome = coop::SnipOutcome::Unconfirmed;
  s.timestamp_ms = 5;
  app.state<coop::CoopState>().lock()->data.waiting.push_back(s);
  fake.host.save_answer = (out / "edit.png").string();
  auto a = export_now();
  ASSERT_TRUE(a.resolved) << a.error;
  coop::CoopData d = data();
  // One entry, the edit: the original was not archived along with it.
  ASSERT_EQ(d.archived.size(), 1u);
  EXPECT_EQ(d.archived[0].pair_id, "orig");
  EXPECT_TRUE(fs::exists(out / "edit.png"));
}

TEST(ExportNames, DefaultNameAndExtension) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 mean March 2026. Single digits are
  // padded to two.
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 7;
  t.tm_sec = 2;
  EXPECT_EQ(export_file_name(t), "tarvo-2026-03-05-090702.png");
  EXPECT_EQ(with_png_extension("/tmp/a"), "/tmp/a.png");
  EXPECT_EQ(with_png_extension("/tmp/a.jpg"), "/tmp/a.jpg");
  // The dot belongs to a folder, so it does not count as an extension of "c".
  EXPECT_EQ(with_png_extension("/tmp/a.b/c"), "/tmp/a.b/c.png");
}

}  // namespace
}  // namespace tarvo::pen
