/*
 * Builds the application context from the embedded assets and script hashes, then compares its
 * identity, window icon and content security policy with literal values. A second test checks the
 * origin text of the image schemes, the same three origins that the policy's img-src list has to
 * name for the pages to load those images.
 */
#include "app/context.h"

#include <gtest/gtest.h>

#include "platform/schemes.h"

namespace tarvo::app {
namespace {

TEST(AppContext, IdentityPolicyAndIcon) {
  Result<AppContext> c = build_app_context(embedded_assets(), embedded_script_hashes());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->product_name, "Tarvo");
  EXPECT_EQ(c->version, "1.1.0");
  EXPECT_EQ(c->identifier, "com.tarvo.desktop");
  EXPECT_EQ(c->default_window_icon.width, 32u);
  EXPECT_EQ(c->default_window_icon.height, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(c->default_window_icon.rgba.size(), 4096u);
  EXPECT_FALSE(c->assets.files.empty());
  // The image schemes in the form the pages address them; the command channel
  // is the host's message bridge, which needs no connection.
  EXPECT_EQ(c->content_security_policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: tarvo-freeze://localhost tarvo-pen://localhost "
            "coop-thumb://localhost; connect-src 'none'; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; frame-src 'none'");
}

TEST(SchemeOrigins, OneFormForEachImageScheme) {
  EXPECT_EQ(platform::image_scheme_origin("coop-thumb"), "coop-thumb://localhost");
  EXPECT_EQ(platform::image_scheme_origin("tarvo-freeze"), "tarvo-freeze://localhost");
  EXPECT_EQ(platform::image_scheme_origin("tarvo-pen"), "tarvo-pen://localhost");
  // A scheme outside the three image schemes yields an empty origin.
  EXPECT_EQ(platform::image_scheme_origin("tarvo"), "");
}

}  // namespace
}  // namespace tarvo::app
