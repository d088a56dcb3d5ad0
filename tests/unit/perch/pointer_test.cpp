/*
 * Checks the three cursors drawn for a session, pixel by pixel, and how they are handed to the
 * cursor service. Each image has a solid fill, an opaque paper-coloured outline, a fading edge in
 * the same colour and a clear background. Chosen pixels pin the edges of these bands for the
 * arrow, and a full scan confirms that no other colour appears in any of the three shapes. The
 * install test then runs against a fake service that records what it receives.
 */
#include "perch/pointer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_cursors.h"
#include "platform/fake/fake_host.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace tarvo::perch {
namespace {

using platform::Rgba;

// Pixels are stored row by row, four bytes each: column 4, row 10 of a 32 px wide image starts at
// byte (10 * 32 + 4) * 4 = 1,296. There is no bounds check, so a test has to know the image's size
// before it reads.
Rgba at(const platform::CursorImage& c, uint32_t col, uint32_t row) {
  const uint8_t* p = &c.image.rgba[(size_t(row) * c.image.width + col) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Rgba kFill{217, 79, 61, 255};
constexpr Rgba kPaper{255, 253, 248, 255};

struct PixelCase {
  const char* name;
  uint32_t col, row;
  Rgba want;
};

void PrintTo(const PixelCase& c, std::ostream* os) {
  *os << c.name;
}

class ArrowPixels : public ::testing::TestWithParam<PixelCase> {};

// The fading pixel shows that alpha is straight: its colour stays 255, 253, 248 at alpha 88, where
// premultiplied values would be about 88, 87, 86.
TEST_P(ArrowPixels, MatchTheShapesBands) {
  const PixelCase& c = GetParam();
  platform::CursorImage arrow = draw_session_cursor(SessionShape::Arrow);
  EXPECT_EQ(at(arrow, c.col, c.row), c.want);
}

INSTANTIATE_TEST_SUITE_P(Arrow, ArrowPixels,
                         ::testing::Values(
                             // 2.5 px inside the left edge.
                             PixelCase{"fill inside the left edge", 4, 10, kFill},
                             // A hair outside the tip's slanted edge.
                             PixelCase{"opaque outline just outside the tip", 2, 2, kPaper},
                             // About 2.12 px from the tip: in the fade band, straight alpha.
                             PixelCase{"fade band keeps the paper colour", 3, 0,
                                       Rgba{255, 253, 248, 88}},
                             // About 2.84 px away.
                             PixelCase{"outside is all zero", 4, 0, Rgba{0, 0, 0, 0}}),
                         tarvo::testing::ByPrintedCase());

TEST(SessionCursors, EachIs32By32WithItsHotspotAndAllThreeBands) {
  struct Case {
    SessionShape shape;
    platform::Point hotspot;
  } cases[] = {{SessionShape::Arrow, {2, 2}},
               {SessionShape::Hand, {11, 3}},
               {SessionShape::IBeam, {16, 16}}};
  for (const Case& c : cases) {
    platform::CursorImage img = draw_session_cursor(c.shape);
    SCOPED_TRACE(int(c.shape));
    ASSERT_EQ(img.image.width, 32u);
    ASSERT_EQ(img.image.height, 32u);
    // 32 * 32 * 4 bytes. These are ASSERTs because the scan below would read outside the buffer if
    // the image were smaller.
    ASSERT_EQ(img.image.rgba.size(), 4096u);
    EXPECT_EQ(img.hotspot, c.hotspot);
    size_t fill = 0, paper = 0, fade = 0, clear = 0;
    for (uint32_t r = 0; r < 32; ++r) {
      for (uint32_t col = 0; col < 32; ++col) {
        Rgba p = at(img, col, r);
        if (p == kFill) {
          ++fill;
        } else if (p == Rgba{}) {
          ++clear;
        } else {
          // Any other pixel is the paper colour, opaque or fading.
          ASSERT_EQ((Rgba{p.r, p.g, p.b, 255}), kPaper) << col << "," << r;
          // The conditional yields the counter itself, so the increment lands on whichever of the
          // two was chosen.
          ++(p.a == 255 ? paper : fade);
        }
      }
    }
    EXPECT_GT(fill, 0u);
    EXPECT_GT(paper, 0u);
    EXPECT_GT(fade, 0u);
    EXPECT_GT(clear, fill);
    // The hotspot sits on the shape, not on the clear background.
    EXPECT_NE(at(img, uint32_t(c.hotspot.x), uint32_t(c.hotspot.y)), Rgba{});
  }
}

// The service receives the cursors by position, arrow, hand, then I-beam, and the hotspots tell
// them apart here.
TEST(SessionCursors, InstallHandsArrowHandAndIBeamToTheCursorService) {
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  platform::fake::FakeCursors cursors{fake.log};
  platform::Platform p = fake.platform();
  // The App is declared after the fake service it points to, so it is destroyed first and does not
  // outlive it.
  p.cursors = &cursors;
  app::App app{p};
  install_session_pointer(app);
  install_session_pointer(app);  // a second call installs the same again
  EXPECT_EQ(fake.log.count("cursors install"), 2u);
  ASSERT_EQ(cursors.last_install.size(), 3u);
  EXPECT_EQ(cursors.last_install[0].hotspot, (platform::Point{2, 2}));
  EXPECT_EQ(cursors.last_install[1].hotspot, (platform::Point{11, 3}));
  EXPECT_EQ(cursors.last_install[2].hotspot, (platform::Point{16, 16}));
  EXPECT_EQ(cursors.last_install[0].image.rgba,
            draw_session_cursor(SessionShape::Arrow).image.rgba);
  // A refusing service is not the session's failure.
  cursors.fail = true;
  // The third attempt is logged although it fails, and the call returns normally, so a session can
  // start without its cursors.
  install_session_pointer(app);
  EXPECT_EQ(fake.log.count("cursors install"), 3u);
}

}  // namespace
}  // namespace tarvo::perch
