/*
 * Exercises the code that names a snip's files, writes the image with its thumbnail, moves them
 * between the Coop's folders and removes them. The tests run on real files in a temporary folder
 * and check the paths in the entry against what is on disk, since the two must agree after success
 * and failure alike. Several plant obstacles, links or paths that lead out of the Coop, to show
 * that files elsewhere keep their content. The last test covers the record built for a new image.
 */
#include "coop/snip_files.h"

#include <gmock/gmock.h>

#include "coop/index_file.h"
#include "coop_fixture.h"
#include "util/png.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using ::testing::HasSubstr;
using testing::slurp;
using testing::solid;
using testing::spit;

TEST(ThumbSize, SinglePrecisionArithmetic) {
  struct Case {
    uint32_t w, h, tw, th;
  };
  // The longer side shrinks to 320 and fractions are cut off: 321x100 scales the height to about
  // 99.7, giving 99. For 532 the rounded float scale lands just under 320, so the result is 319,
  // while 533 gives 320. A side never drops to zero: 2000x1 would give 0.16 and becomes 1. Smaller
  // images are not enlarged.
  const Case cases[] = {
      {320, 200, 320, 200}, {321, 100, 320, 99}, {1920, 1080, 320, 180}, {532, 100, 319, 60},
      {100, 532, 60, 319},  {533, 100, 320, 60}, {2000, 1, 320, 1},      {1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    platform::Size s = thumb_size(c.w, c.h);
    EXPECT_EQ(s, (platform::Size{c.tw, c.th})) << c.w << "x" << c.h;
  }
}

class SnipFiles : public CoopTest {
 protected:
  void SetUp() override { ASSERT_TRUE(coop_dirs(app)); }
};

TEST_F(SnipFiles, SavesTheImageAndAScaledThumbnail) {
  // Twice the thumbnail limit in width, so the scale is exactly one half and 640x10 becomes 320x5.
  platform::Image img = solid(640, 10);
  auto paths = save_snip_image(root(), "active", "7-0", img);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->image_path, (root() / "active/7-0.png").string());
  EXPECT_EQ(paths->thumb_path, (root() / "active/7-0.thumb.png").string());
  auto full = png::decode_rgba(slurp(paths->image_path));
  auto thumb = png::decode_rgba(slurp(paths->thumb_path));
  ASSERT_TRUE(full && thumb);
  EXPECT_EQ(full->rgba, img.rgba);
  EXPECT_EQ(thumb->width, 320u);
  EXPECT_EQ(thumb->height, 5u);
  EXPECT_EQ(thumb->rgba[0], 200);  // a flat colour stays flat through the filter

  // Small images get an unscaled copy.
  auto small = save_snip_image(root(), "archive", "8-0", solid(320, 200));
  ASSERT_TRUE(small);
  EXPECT_EQ(slurp(small->thumb_path), slurp(small->image_path));
}

TEST_F(SnipFiles, AFailedThumbnailFallsBackToTheImage) {
  // A folder under the thumbnail's name makes that one write fail while the image itself can still
  // be saved.
  fs::create_directories(root() / "active" / "9-0.thumb.png");  // in the way
  ::testing::internal::CaptureStderr();
  auto paths = save_snip_image(root(), "active", "9-0", solid(400, 400));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(paths);
  // Both paths may therefore name one file, a case that moving must cope with too.
  EXPECT_EQ(paths->thumb_path, paths->image_path);
  EXPECT_THAT(err, HasSubstr("Coop: failed to save thumbnail, using full image as tile: "));
}

TEST_F(SnipFiles, AFailedImageIsAnError) {
  // The first call names a folder that coop_dirs does not make, the second passes an image with no
  // pixels. In both the image fails, and no thumbnail may be left behind without it.
  EXPECT_FALSE(save_snip_image(root(), "nowhere", "1-0", solid(4, 4)));
  EXPECT_FALSE(save_snip_image(root(), "active", "1-0", platform::Image{}));
  EXPECT_FALSE(fs::exists(root() / "active/1-0.thumb.png"));
}

TEST_F(SnipFiles, IdsShareTheMillisecondAndDifferByCounter) {
  fake.clock.set_now_ms(1234);
  std::string a = new_snip_id(app), b = new_snip_id(app);
  ASSERT_EQ(a.rfind("1234-", 0), 0u);
  ASSERT_EQ(b.rfind("1234-", 0), 0u);
  // Skips the five characters of "1234-" to reach the counter. Only the step from one id to the
  // next is checked, not the value it starts from.
  EXPECT_EQ(std::stoull(b.substr(5)), std::stoull(a.substr(5)) + 1);
}

TEST_F(SnipFiles, MovesFollowTheEntry) {
  CoopSnip s = image_entry("1-0");
  move_snip_files(root(), s, "trash");
  EXPECT_EQ(*s.image_path, (root() / "trash/1-0.png").string());
  EXPECT_EQ(slurp(*s.image_path), "img-1-0");
  EXPECT_EQ(slurp(*s.thumb_path), "thumb-1-0");
  EXPECT_FALSE(fs::exists(root() / "active/1-0.png"));

  // A file deleted by hand: no message, the path names the new folder anyway.
  fs::remove(*s.image_path);
  ::testing::internal::CaptureStderr();
  // The missing image must not stop the thumbnail, which is still there and has to move.
  move_snip_files(root(), s, "active");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(*s.image_path, (root() / "active/1-0.png").string());
  EXPECT_TRUE(fs::exists(root() / "active/1-0.thumb.png"));

  // The thumbnail may be the image itself.
  CoopSnip same = image_entry("2-0");
  same.thumb_path = same.image_path;
  // The file can be moved only once. The second path must follow to the new place although nothing
  // is left at the old one.
  move_snip_files(root(), same, "archive");
  EXPECT_EQ(*same.thumb_path, (root() / "archive/2-0.png").string());
  EXPECT_EQ(slurp(*same.image_path), "img-2-0");
}

TEST_F(SnipFiles, AFailedMoveKeepsThePathOfTheFile) {
  CoopSnip s = image_entry("3-0");
  // With the destination folder gone the move fails, and the entry must go on naming the place
  // where the file still is.
  fs::remove_all(root() / "archive");
  ::testing::internal::CaptureStderr();
  move_snip_files(root(), s, "archive");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Coop: failed to move " + (root() / "active/3-0.png").string() +
                             " to archive: "));
  EXPECT_EQ(*s.image_path, (root() / "active/3-0.png").string());
  EXPECT_TRUE(fs::exists(*s.image_path));
}

TEST_F(SnipFiles, FilesOutsideTheCoopAreNeverTouched) {
  fs::path outside = dir.path() / "mine.png";
  spit(outside, "keep me");
  CoopSnip s;
  s.id = "4-0";
  s.image_path = outside.string();
  // Starts inside the Coop but climbs out again with three ".." steps, so comparing the start of
  // the path would not be enough to catch it.
  s.thumb_path = (root() / "active/../../../mine.png").string();
  move_snip_files(root(), s, "archive");
  EXPECT_EQ(slurp(outside), "keep me");
  EXPECT_FALSE(fs::exists(root() / "archive/mine.png"));
  ::testing::internal::CaptureStderr();
  remove_snip_files(root(), s, RemoveReason::Incinerate);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(outside), "keep me");

  // To count as confined, a path must be absolute and name a file directly inside one of the
  // Coop's subfolders. The root itself, a deeper folder and any ".." are refused, even where the
  // ".." leads back to the same place.
  EXPECT_TRUE(confined(root(), (root() / "trash/x.png").string()));
  EXPECT_FALSE(confined(root(), (root() / "x.png").string()));
  EXPECT_FALSE(confined(root(), (root() / "trash/sub/x.png").string()));
  EXPECT_FALSE(confined(root(), (root() / "trash/../trash/x.png").string()));
  EXPECT_FALSE(confined(root(), "trash/x.png"));
  EXPECT_FALSE(snip_file_name((root() / "trash/..").string()));
}

TEST_F(SnipFiles, LinksPlantedInTheCoopAreLeftAlone) {
  fs::path outside = dir.path() / "mine.png";
  spit(outside, "keep me");
  CoopSnip s = image_entry("5-0");
  fs::remove(*s.image_path);
  fs::create_symlink(outside, *s.image_path);
  fs::path link = *s.image_path;
  ::testing::internal::CaptureStderr();
  move_snip_files(root(), s, "archive");
  remove_snip_files(root(), s, RemoveReason::Retention);
  ::testing::internal::GetCapturedStderr();
  // symlink_status looks at the link itself. A plain exists would follow it and report on the
  // outside file instead.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "archive/5-0.png")));
  EXPECT_EQ(slurp(outside), "keep me");
  // A new snip's file never goes out through a link in its name's place.
  fs::create_symlink(outside, root() / "active" / "6-0.png");
  EXPECT_FALSE(save_snip_image(root(), "active", "6-0", solid(4, 4)).ok());
  EXPECT_EQ(slurp(outside), "keep me");
}

TEST(SnipRecord, BuildsAWaitingImage) {
  CoopSnip s = build_image_snip("1-0", "/i.png", "/t.png", "code", std::nullopt,
                                SnipOutcome::Delivered, CaptureMethod::Window, 42);
  EXPECT_EQ(s.kind, SnipKind::Image);
  EXPECT_EQ(s.state, SnipState::Waiting);
  EXPECT_EQ(*s.source, "code");
  // The outcome is given as Delivered, yet no outcome time is set: building the record fills in
  // only the capture time.
  EXPECT_FALSE(s.target || s.outcome_at_ms || s.deleted_at_ms || s.variant || s.pair_id ||
               s.text_path || s.char_count);
  EXPECT_EQ(s.timestamp_ms, 42u);
}

}  // namespace
}  // namespace tarvo::coop
