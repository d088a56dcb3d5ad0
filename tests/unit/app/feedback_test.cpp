/*
 * Checks the encoding of text for a link, the complete feedback address made with it, and the
 * opening of that address through the host. The encoder is tested alone first, so a failure in the
 * address can be told apart from one in the encoding.
 */
#include "app/feedback.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_host.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {

// Encoding works on bytes, not characters: U+2014 becomes three escapes, and the lone byte FF,
// which is not valid UTF-8, still becomes %FF. Parentheses are kept, but !, * and ' are escaped.
TEST(PercentEncode, KeepsOnlyTheUnreservedSetAndEncodesBytesInUpperCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"AZaz09()-._~", "AZaz09()-._~"},
      {"a b", "a%20b"},
      {"+&=?/#%@!*'", "%2B%26%3D%3F%2F%23%25%40%21%2A%27"},
      {"\n\t\x01", "%0A%09%01"},
      {"\u2014", "%E2%80%94"},
      {"\xff", "%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(FeedbackLink, TheWholeComposeAddress) {
  EXPECT_EQ(feedback_compose_url("1.1.0", "linux"),
            "https://mail.tarvo.app/mail/?view=cm&fs=1&to=feedback@tarvo.app"
            "&su=Tarvo%20feedback%20(v1.1.0)"
            "&body=What%20were%20you%20doing%3F%0A%0AWhat%20happened%3F%0A%0A"
            "What%20did%20you%20expect%3F%0A%0A---%0A(anything%20else%20is%20welcome)%0A%0A"
            "%E2%80%94%20Tarvo%20v1.1.0%20on%20linux");
}

class SendFeedbackTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
};

TEST_F(SendFeedbackTest, OpensTheLinkAndPassesTheOpenersError) {
  ASSERT_TRUE(send_feedback(app));
  EXPECT_TRUE(fake.log.contains("open " + feedback_compose_url("1.1.0", "linux")));
  fake.host.open_error = "no handler for <https>";
  ::testing::internal::CaptureStdout();
  Status s = send_feedback(app);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s);
  // The caller gets the opener's text unchanged, while the printed note carries it escaped for
  // HTML, so < becomes &lt; there.
  EXPECT_EQ(s.error(), "no handler for <https>");
  EXPECT_NE(out.find("Tarvo note: <span class=\"bad\">Couldn&#39;t open the feedback page: no "
                     "handler for &lt;https&gt;</span>"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tarvo::app
