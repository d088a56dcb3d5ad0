/*
 * Checks that an item from the Coop can be copied back to the clipboard by its id, whether it is
 * waiting or archived, and that the copy is marked. The single test builds up one history and then
 * works through the failures, so its steps depend on their order.
 */
#include "delivery/postmark.h"

#include <gtest/gtest.h>

#include "coop/enqueue.h"
#include "coop/outcomes.h"
#include "delivery_world.h"
#include "perch/session_state.h"

namespace tarvo::delivery {
namespace {

using namespace testing;

TEST(PostmarkCopy, WaitingAndArchivedBackOnTheClipboardMarked) {
  DeliveryWorld w;
  // The shared world does not register this state, so the test adds it before the first enqueue.
  w.app.manage<perch::SessionState>(perch::SessionState{});
  ASSERT_TRUE(coop::enqueue_text(w.app, "kept words", std::nullopt));
  std::string text = w.coop().waiting.back().id;
  w.fake.clock.advance(5);
  ASSERT_TRUE(coop::enqueue_snip(w.app, image(3, 2), std::nullopt, std::nullopt,
                                 coop::SnipOutcome::Delivered, coop::CaptureMethod::Fast));
  std::string img = w.coop().waiting.back().id;
  ASSERT_TRUE(coop::coop_archive(w.app, img));

  ASSERT_TRUE(postmark_copy(w.app, text));
  EXPECT_EQ(w.clipboard.text, std::optional<std::string>("kept words"));
  EXPECT_TRUE(w.clipboard.is_private);
  EXPECT_TRUE(w.clipboard.marked);
  ASSERT_TRUE(postmark_copy(w.app, img));
  ASSERT_TRUE(w.clipboard.image);
  EXPECT_EQ(w.clipboard.image->width, 3u);
  EXPECT_TRUE(w.clipboard.marked);

  // Fails just one write, so the later errors have causes of their own.
  w.clipboard.fail_writes = 1;
  EXPECT_EQ(postmark_copy(w.app, text).error(),
            "the clipboard is busy \u2014 another app is holding it. Try again.");
  EXPECT_EQ(postmark_copy(w.app, "nope").error(), "snip not found in history");
  w.fake.clock.advance(5);
  ASSERT_TRUE(coop::enqueue_snip(w.app, image(2, 2), std::nullopt, std::nullopt,
                                 coop::SnipOutcome::Undeliverable, coop::CaptureMethod::Fast));
  std::string trashed = w.coop().waiting.back().id;
  ASSERT_TRUE(coop::coop_delete(w.app, trashed));  // only in the Dead Letter Office now
  EXPECT_EQ(postmark_copy(w.app, trashed).error(), "snip not found in history");

  // The image was archived and the later snip deleted, so the front item is the text. Its words
  // are read from this file at copy time.
  std::filesystem::remove(*w.coop().waiting.front().text_path);
  Status s = postmark_copy(w.app, text);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("history text unreadable: ", 0), 0u) << s.error();
}

}  // namespace
}  // namespace tarvo::delivery
