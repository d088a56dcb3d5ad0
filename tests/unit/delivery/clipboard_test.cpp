/*
 * Checks how an image is put on the clipboard and how the content is marked for exclusion from
 * clipboard history, both with up to five tries and growing pauses. The fake clipboard refuses or
 * hangs for a set number of calls, and the fake clock shows the time spent. A write that succeeds
 * is followed by the mark, while one that fails for good leaves no image, no mark and one line on
 * stderr.
 */
#include "delivery/clipboard.h"

#include <gtest/gtest.h>

#include "delivery_world.h"

namespace tarvo::delivery {
namespace {

using testing::DeliveryWorld;
using testing::image;

// Keeps only clipboard calls and sleeps, in log order, so a test can compare the exact alternation
// of tries and pauses. rfind with position 0 is a starts-with test.
std::vector<std::string> clip_and_sleeps(DeliveryWorld& w) {
  std::vector<std::string> out;
  for (const std::string& e : w.fake.log.entries())
    if (e.rfind("clipboard: ", 0) == 0 || e.rfind("sleep ", 0) == 0) out.push_back(e);
  return out;
}

TEST(SetClipboardImage, RetriesWithGrowingPausesAndMarksOnSuccess) {
  DeliveryWorld w;
  w.clipboard.fail_writes = 4;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(put_image_on_clipboard(w.app, image(3, 2)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> want;
  for (int n = 1; n <= 4; ++n) {
    want.push_back("clipboard: set_image 3x2 private");
    want.push_back("sleep " + std::to_string(50 * n));
  }
  want.push_back("clipboard: set_image 3x2 private");
  want.push_back("clipboard: mark");
  EXPECT_EQ(clip_and_sleeps(w), want);
  ASSERT_TRUE(w.clipboard.image);
  EXPECT_EQ(w.clipboard.image->rgba, image(3, 2).rgba);
  EXPECT_TRUE(w.clipboard.is_private);
  EXPECT_TRUE(w.clipboard.marked);
}

TEST(SetClipboardImage, FiveRefusalsGiveFalseOneLineAndNoMark) {
  DeliveryWorld w;
  w.clipboard.fail_writes = 5;
  w.clipboard.write_error = "held by another app";
  uint64_t t0 = w.now();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(set_clipboard_image(w.app, 3, 2, image(3, 2).rgba));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "clipboard write failed after retries: held by another app\n");
  // 50 + 100 + 150 + 200: there is no pause after the fifth refusal.
  EXPECT_EQ(w.now() - t0, 500u);
  EXPECT_EQ(w.fake.log.count("clipboard: set_image 3x2 private"), 5u);
  EXPECT_FALSE(w.fake.log.contains("clipboard: mark"));
  EXPECT_FALSE(w.clipboard.image);
}

// A clipboard whose thread never answers: each attempt has the budget a
// loaded X server needs (400 ms), and the five end within about 2.5 s.
TEST(SetClipboardImage, AClipboardThatNeverAnswersCostsFiveBudgetsAndThePauses) {
  DeliveryWorld w;
  // With the clock in hand the fake can let a hung call use up its time budget; otherwise no time
  // would pass.
  w.clipboard.clock = &w.fake.clock;
  w.clipboard.hung_calls = 5;
  uint64_t t0 = w.now();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(set_clipboard_image(w.app, 3, 2, image(3, 2).rgba));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "clipboard write failed after retries: the clipboard did not answer in time\n");
  EXPECT_EQ(w.fake.log.count("clipboard: set_image 3x2 private"), 5u);
  EXPECT_EQ(w.now() - t0, 5 * 400u + 500u);

  w.clipboard.hung_calls = 5;
  t0 = w.now();
  exclude_from_clipboard_history(w.app);
  // 2000 ms of budgets plus 20 + 40 + 60 + 80 + 100. Unlike the image write, this loop also pauses
  // after its last try.
  EXPECT_EQ(w.now() - t0, 5 * 400u + 300u);
  EXPECT_FALSE(w.clipboard.marked);
}

TEST(SetClipboardImage, AnEmptyImageIsLeftToTheClipboard) {
  DeliveryWorld w;
  // No size check comes first: a 0x0 image reaches the clipboard, whose answer is the result.
  EXPECT_TRUE(set_clipboard_image(w.app, 0, 0, {}));
  EXPECT_TRUE(w.fake.log.contains("clipboard: set_image 0x0 private"));
}

TEST(ExcludeFromClipboardHistory, GivesUpQuietlyAfterFiveTries) {
  DeliveryWorld w;
  w.clipboard.fail_marks = 5;
  uint64_t t0 = w.now();
  exclude_from_clipboard_history(w.app);
  EXPECT_EQ(w.fake.log.count("clipboard: mark"), 5u);
  EXPECT_EQ(w.now() - t0, 300u);  // 20 + 40 + 60 + 80 + 100
  EXPECT_FALSE(w.clipboard.marked);

  // Two refusals are within the five tries, so the third one sets the mark.
  w.clipboard.fail_marks = 2;
  exclude_from_clipboard_history(w.app);
  EXPECT_TRUE(w.clipboard.marked);
}

}  // namespace
}  // namespace tarvo::delivery
