/*
 * Follows pen marks from JSON text to pixels: ink strings are parsed, mark records are decoded
 * with exact error texts, and the result is drawn onto small images whose pixels are then read
 * back. Decoding accepts odd weights, colours and infinite coordinates, and it is the drawing that
 * clamps, replaces or drops them, so both halves are tested with such values. Expected pixels come
 * from a coverage rule that blends ink over a light halo over the image.
 */
#include "pen/marks.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>

#include "support/case_name.h"

namespace tarvo::pen {
namespace {

using platform::Image;
using Px = std::array<uint8_t, 4>;

// The product is formed in size_t, so large sides do not wrap in 32 bits.
Image solid(uint32_t w, uint32_t h, Px c) {
  Image img{w, h, {}};
  for (size_t i = 0; i < size_t(w) * h; ++i) img.rgba.insert(img.rgba.end(), c.begin(), c.end());
  return img;
}

// There is no bounds check: x and y must lie inside the image.
Px at(const Image& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Px kWhite{255, 255, 255, 255};
constexpr Px kClear{0, 0, 0, 0};
// The ink of a mark whose colour is not set, "#d94f3d"; mark() leaves the colour at that default.
constexpr Px kInk{0xd9, 0x4f, 0x3d, 255};
constexpr Px kHalo{255, 253, 248, 255};

Mark mark(float w, std::vector<MarkPoint> pts, bool fill = false) {
  Mark m;
  m.w = w;
  m.pts = std::move(pts);
  m.fill = fill;
  return m;
}

// ---- inks ----

struct InkCase {
  const char* text;
  Ink ink;
};

class ParseInk : public ::testing::TestWithParam<InkCase> {};

// One leading "#" is optional, and after it there must be exactly six hex digits. Everything else
// gives a default Ink, written {} in the cases: "#fff" is not widened, and "##123456" still has a
// "#" once the first is gone.
TEST_P(ParseInk, ReadsSixHexDigitsOrFallsBack) {
  EXPECT_EQ(parse_ink(GetParam().text), GetParam().ink);
}

INSTANTIATE_TEST_SUITE_P(
    Inks, ParseInk,
    ::testing::Values(InkCase{"#1a2B3c", {0x1a, 0x2b, 0x3c, 255}},
                      InkCase{"00ff80", {0x00, 0xff, 0x80, 255}},
                      InkCase{"#fff", {}}, InkCase{"#12345g", {}}, InkCase{"#1234567", {}},
                      InkCase{"##123456", {}}, InkCase{"", {}}, InkCase{"#", {}}),
    [](const auto& i) {
      // Test names must be unique within a suite, and the index keeps texts such as "" and "#"
      // apart.
      return testing::case_name(std::to_string(i.index) + " ink " + i.param.text);
    });

// The scale is the longer side divided by 400, held between 1.5 and 5: 1000 gives 2.5, while 300
// would give 0.75 and is raised to 1.5, and 4000 would give 10 and is cut to 5.
TEST(MarkScale, FollowsTheLongerSideWithinItsClamp) {
  EXPECT_FLOAT_EQ(mark_scale(4000, 3000), 5.0f);
  EXPECT_FLOAT_EQ(mark_scale(800, 600), 2.0f);
  EXPECT_FLOAT_EQ(mark_scale(300, 200), 1.5f);
  EXPECT_FLOAT_EQ(mark_scale(600, 1000), 2.5f);
}

// ---- decoding ----

TEST(DecodeMarks, ReadsTheObjectAndArrayForms) {
  // A record is an object with keys in any order or an array in the order w, pts, color, fill,
  // whose last two may be left out. Unknown keys such as "extra" are skipped with all they
  // contain.
  auto r = decode_marks(
      R"([{"w":1.5,"pts":[[1,2],[3.5,-4]],"extra":{"a":[1]},"fill":true},)"
      R"( [0.7,[[5,6]]], [1,[],"#000000"], [1e3,[[0,0]],"#ffffff",true],)"
      R"( {"pts":[[1e39,-1e39]],"color":"x","w":-2}])");
  ASSERT_TRUE(r) << r.error();
  const auto& m = *r;
  ASSERT_EQ(m.size(), 5u);
  EXPECT_FLOAT_EQ(m[0].w, 1.5f);
  ASSERT_EQ(m[0].pts.size(), 2u);
  EXPECT_FLOAT_EQ(m[0].pts[1].x, 3.5f);
  EXPECT_FLOAT_EQ(m[0].pts[1].y, -4.0f);
  EXPECT_EQ(m[0].color, "#d94f3d");
  EXPECT_TRUE(m[0].fill);
  EXPECT_FLOAT_EQ(m[1].w, 0.7f);
  EXPECT_FALSE(m[1].fill);
  EXPECT_EQ(m[2].color, "#000000");
  EXPECT_TRUE(m[3].fill);
  // Beyond the float range a number arrives as an infinity, not an error.
  EXPECT_TRUE(std::isinf(m[4].pts[0].x) && m[4].pts[0].x > 0);
  EXPECT_TRUE(std::isinf(m[4].pts[0].y) && m[4].pts[0].y < 0);
  // A negative weight, like the colour "x" in the same record, passes decoding unchanged.
  EXPECT_FLOAT_EQ(m[4].w, -2.0f);
}

struct BadCase {
  const char* name;
  const char* text;
  const char* error;
};

// GoogleTest finds these by the argument's type, so they must share its namespace. Without them a
// failure would print the struct's raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const InkCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DecodeMarkErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeMarkErrors, NameTheRecordAndThePlace) {
  auto r = decode_marks(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().error);
}

// Columns count from 1. A wrong value is reported where it starts, a repeated key at its opening
// quote, and a missing field just past the closing brace: [{"w":1}] has its brace at 8, so the
// error says 9.
INSTANTIATE_TEST_SUITE_P(
    Errors, DecodeMarkErrors,
    ::testing::Values(
        BadCase{"repeated key", R"([{"w":1,"pts":[],"w":2}])",
                "duplicate field `w` at line 1 column 18"},
        BadCase{"missing w", R"([{"pts":[]}])", "missing field `w` at line 1 column 12"},
        BadCase{"missing pts", R"([{"w":1}])", "missing field `pts` at line 1 column 9"},
        BadCase{"not a record", R"(["red"])",
                "invalid type: string \"red\", expected struct Mark at line 1 column 2"},
        BadCase{"one element", R"([[1]])",
                "invalid length 1, expected struct Mark with 4 elements at line 1 column 2"},
        BadCase{"five elements", R"([[1,[],"#fff",true,0]])",
                "invalid length 5, expected struct Mark with 4 elements at line 1 column 2"},
        BadCase{"w as text", R"([{"w":"1","pts":[]}])",
                "invalid type: string \"1\", expected f32 at line 1 column 7"},
        BadCase{"point of three", R"([[1,[[1,2,3]]]])",
                "invalid length 3, expected a tuple of size 2 at line 1 column 6"},
        BadCase{"fill as number", R"([[1,[],"#fff",1]])",
                "invalid type: integer `1`, expected a boolean at line 1 column 15"},
        BadCase{"color as number", R"([{"w":1,"pts":[],"color":7}])",
                "invalid type: integer `7`, expected a string at line 1 column 26"}),
    [](const auto& i) { return testing::case_name(i.param.name); });

TEST(DecodeMarksArg, WordsErrorsAsArgumentErrorsAndKeepsTheLimits) {
  auto ok = decode_marks_arg(R"({"dest":"x","marks":[[1,[[0,0]]]]})", "marks", "pen_export");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 1u);

  auto missing = decode_marks_arg("{}", "marks", "pen_export");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `marks` for command `pen_export`: command pen_export missing required "
            "key marks");

  // The column counts from the start of the whole argument: {"marks":[{ takes 11 characters and
  // "w":1, six more, so the second "w" opens at 18.
  auto dup = decode_marks_arg(R"({"marks":[{"w":1,"w":1,"pts":[]}]})", "marks", "pen_send");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(),
            "invalid args `marks` for command `pen_send`: duplicate field `w` at line 1 column 18");

  std::string many = R"({"marks":[)";
  // The loop runs to kMaxMarks inclusive, which makes one mark more than the limit. Empty point
  // lists are valid, so nothing else can be the cause.
  for (size_t i = 0; i <= kMaxMarks; ++i) many += i ? ",[1,[]]" : "[1,[]]";
  many += "]}";
  auto too_many = decode_marks_arg(many, "marks", "pen_send");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "too many marks");

  std::string pts = R"({"marks":[[1,[)";
  // A single mark with one point too many. It gets the same message as too many marks, without the
  // "invalid args" wording.
  for (size_t i = 0; i <= kMaxMarkPoints; ++i) pts += i ? ",[0,0]" : "[0,0]";
  pts += "]]]}";
  auto too_many_points = decode_marks_arg(pts, "marks", "pen_send");
  ASSERT_FALSE(too_many_points);
  EXPECT_EQ(too_many_points.error(), "too many marks");
}

// ---- rasterising ----

TEST(RenderMarks, EmptyListLeavesTheImageAlone) {
  Image img = solid(8, 8, {1, 2, 3, 4});
  Image before = img;
  render_marks(img, {});
  EXPECT_EQ(img.rgba, before.rgba);
}

TEST(RenderMarks, DotIsInkInsideAHaloRingTwoPixelsWider) {
  // 21×21 gives scale 1.5: weight 1 is a brush of 1.5 and a halo of 3.5.
  Image img = solid(21, 21, kWhite);
  render_marks(img, {mark(1, {{10, 10}})});
  // Coverage is the radius plus half a pixel minus the distance, held between 0 and 1: 2 − d for
  // the ink and 4 − d for the halo.
  EXPECT_EQ(at(img, 10, 10), kInk);
  EXPECT_EQ(at(img, 11, 10), kInk);          // distance 1: full ink
  EXPECT_EQ(at(img, 12, 10), kHalo);         // distance 2: ink 0, halo 1
  EXPECT_EQ(at(img, 13, 10), kHalo);         // distance 3: halo still full
  // Ink coverage is 2 − 1.414 = 0.586 over a full halo, so red is 0.586 × 217 + 0.414 × 255 =
  // 232.7, rounded to 233.
  EXPECT_EQ(at(img, 11, 11), (Px{233, 151, 138, 255}));  // ink 2 − √2 over halo
  EXPECT_EQ(at(img, 14, 10), kWhite);        // distance 4: past the halo
  EXPECT_EQ(at(img, 10, 6), kWhite);
}

TEST(RenderMarks, StrokeRaisesAlphaToItsCoverage) {
  Image img = solid(21, 21, kClear);
  render_marks(img, {mark(1, {{10, 10}})});
  EXPECT_EQ(at(img, 10, 10), kInk);
  // Distance √10 ≈ 3.16 from the dot: halo coverage 0.84 over clear black.
  Px p = at(img, 13, 11);
  // 4 − 3.162 = 0.838, which gives 214 for both red and alpha: the colour is mixed with the black
  // beneath, and the alpha rises from 0 to the coverage.
  const double f = 4.0 - std::sqrt(10.0);
  EXPECT_EQ(p[0], uint8_t(std::lround(255 * f)));
  EXPECT_EQ(p[3], uint8_t(std::lround(255 * f)));
  EXPECT_EQ(at(img, 0, 0), kClear);
}

TEST(RenderMarks, WeightsAreClamped) {
  auto draw = [](float w) {
    Image img = solid(40, 40, kWhite);
    render_marks(img, {mark(w, {{10, 10}, {30, 25}})});
    return img.rgba;
  };
  EXPECT_EQ(draw(10), draw(3));
  EXPECT_EQ(draw(0.1f), draw(0.4f));
  // Guards the equalities around it, which would also hold if the weight were ignored.
  EXPECT_NE(draw(1), draw(3));
  EXPECT_EQ(draw(std::numeric_limits<float>::infinity()), draw(3));
  EXPECT_EQ(draw(-std::numeric_limits<float>::infinity()), draw(0.4f));
  // Every ordered comparison with NaN is false, so a plain clamp could let it through; it has to
  // land on the lower bound.
  EXPECT_EQ(draw(std::numeric_limits<float>::quiet_NaN()), draw(0.4f));
}

TEST(RenderMarks, FilledTriangleWashesInsideAndStrokesItsOutline) {
  Image img = solid(60, 60, kWhite);
  render_marks(img, {mark(1, {{5, 5}, {55, 5}, {5, 55}}, true)});
  // Red is 0.65 × 255 + 0.35 × 217 = 241.7, rounded to 242. The pixel is 10 away from the nearest
  // edges, beyond the halo.
  EXPECT_EQ(at(img, 15, 15), (Px{242, 193, 187, 255}));  // 65% white + 35% ink
  EXPECT_EQ(at(img, 30, 5), kInk);                        // on the outline
  // Three pixels from the edge the halo is still full and shows no tint, so the wash must be laid
  // down before the stroke.
  EXPECT_EQ(at(img, 30, 8), kHalo);                       // its halo, inside
  EXPECT_EQ(at(img, 50, 50), kWhite);                     // outside the triangle

  // Over a transparent area the wash leaves the alpha floor.
  Image clear = solid(60, 60, kClear);
  render_marks(clear, {mark(1, {{5, 5}, {55, 5}, {5, 55}}, true)});
  // 35% of the ink over clear black: 0.35 × 217 gives 76, and the alpha is 0.35 × 255 = 89.
  EXPECT_EQ(at(clear, 15, 15), (Px{76, 28, 21, 89}));
}

// Two points enclose no area, so the fill flag must not change a single byte.
TEST(RenderMarks, TwoPointFillIsOnlyAStroke) {
  Image filled = solid(40, 40, kWhite), plain = filled;
  render_marks(filled, {mark(1, {{5, 5}, {35, 30}}, true)});
  render_marks(plain, {mark(1, {{5, 5}, {35, 30}}, false)});
  EXPECT_EQ(filled.rgba, plain.rgba);
}

TEST(RenderMarks, LaterMarksCoverEarlierOnes) {
  Image img = solid(21, 21, kWhite);
  Mark red = mark(1, {{10, 10}});
  Mark blue = mark(1, {{10, 10}});
  blue.color = "#0000ff";
  render_marks(img, {red, blue});
  EXPECT_EQ(at(img, 10, 10), (Px{0, 0, 255, 255}));
}

TEST(RenderMarks, PointsOutsideTheImageTouchOnlyPixelsInside) {
  Image img = solid(20, 10, kWhite);
  render_marks(img, {mark(1, {{-50, 5}, {150, 5}})});
  for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(at(img, x, 5), kInk) << x;
  // Five rows from the line, and the halo's coverage reaches 0 at four.
  EXPECT_EQ(at(img, 10, 0), kWhite);
  // Wholly outside: nothing changes.
  Image away = solid(20, 10, kWhite), before = away;
  render_marks(away, {mark(1, {{-100, -100}, {-40, -60}}, true)});
  EXPECT_EQ(away.rgba, before.rgba);
}

TEST(RenderMarks, HugeAndNonFiniteCoordinatesStayBounded) {
  // Each segment is sampled only where it can reach the image, so these
  // finish at once; non-finite points are dropped.
  const float inf = std::numeric_limits<float>::infinity();
  // Finite, but close to the float limit of about 3.4e38: the distance from -big to big is 6e38,
  // which overflows a float.
  const float big = 3e38f;
  Image img = solid(64, 48, kWhite);
  render_marks(img, {mark(1, {{-big, 20}, {big, 20}}), mark(3, {{-big, -big}, {big, big}}, true),
                     mark(1, {{inf, 5}, {10, 10}, {std::nanf(""), 3}}),
                     mark(1, {{-1e30f, 40}, {1e30f, 40.5f}, {-big, 3}}, true)});
  EXPECT_EQ(at(img, 10, 10), kInk);  // the one finite point left of the third mark
}

}  // namespace
}  // namespace tarvo::pen
