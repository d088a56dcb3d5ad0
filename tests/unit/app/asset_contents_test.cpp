// The shipped front-end files and icons keep the contracts the pages and the
// shell rely on: every file embedded and served with its type, every slot at
// its size, RGBA on a clear background, the sweep animating by itself, and a
// token sheet whose references resolve.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/context.h"

namespace tarvo::app {
namespace {

// Returns a file of the source tree as raw bytes, or an empty string when it cannot be opened.
// Binary mode matters because the callers compare and decode exact bytes. TARVO_SOURCE_DIR must be
// defined by the build as a string literal.
std::string read_file(const std::string& rel) {
  std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/" + rel, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Answers a key through serve_asset, the same path a page load takes. The table, hashes and policy
// are built on the first call and shared by all later ones, so a test must not expect a fresh
// table here.
platform::SchemeResponse serve(const std::string& key) {
  static const AssetTable table = embedded_assets();
  static const PageScriptHashes hashes = embedded_script_hashes();
  static const std::string policy = content_security_policy();
  return serve_asset(table, hashes, policy, platform::SchemeRequest{"tarvo://app" + key, key});
}

// A front-end file by its key ("/mascot/stand.png"), as the program serves it.
std::string asset(const std::string& key) {
  // Any status but 200 becomes an empty string, so callers test for emptiness before they rely on
  // the bytes.
  platform::SchemeResponse r = serve(key);
  return r.status == 200 ? r.body : std::string();
}

// A served file by key, or a file of the source tree (the icons) by its path.
std::string bytes_of(const std::string& name) {
  // The leading slash alone tells the two kinds apart: "/mascot/stand.png" is served,
  // "icons/32x32.png" is read from the source tree.
  return name.starts_with("/") ? asset(name) : read_file(name);
}

// Checks use EXPECT, not ASSERT, so one run reports every broken entry instead of stopping at the
// first. A new front-end file needs its own row here to be covered.
TEST(AssetContents, EmbeddedTableHoldsEveryFrontEndFileWithItsType) {
  const std::pair<const char*, const char*> kFiles[] = {
      {"/overlay.html", "text/html"},
      {"/coop.html", "text/html"},
      {"/perch.html", "text/html"},
      {"/welcome.html", "text/html"},
      {"/assets/tokens-BsCjwa73.css", "text/css"},
      {"/fonts/hanken-grotesk-latin-wght-normal.woff2", "font/woff2"},
      {"/fonts/hanken-grotesk-latin-ext-wght-normal.woff2", "font/woff2"},
      {"/fonts/OFL.txt", "text/plain"},
      {"/mascot/README.md", nullptr},  // no page loads it; any type will do
      {"/mascot/alert-excl.png", "image/png"},
      {"/mascot/alert-excl-pop.png", "image/png"},
      {"/mascot/celebrate.png", "image/png"},
      {"/mascot/coop-empty.png", "image/png"},
      {"/mascot/coop-hero.png", "image/png"},
      {"/mascot/coop-swept.png", "image/png"},
      {"/mascot/dlo-empty.png", "image/png"},
      {"/mascot/egg-dizzy.png", "image/png"},
      {"/mascot/egg-flexing.png", "image/png"},
      {"/mascot/egg-frondle.png", "image/png"},
      {"/mascot/egg-hearteyes.png", "image/png"},
      {"/mascot/envelope.png", "image/png"},
      {"/mascot/fastlane-runner.png", "image/png"},
      {"/mascot/flight-strip.png", "image/png"},
      {"/mascot/postmarks-confused.png", "image/png"},
      {"/mascot/privacy-trench.png", "image/png"},
      {"/mascot/roost.png", "image/png"},
      {"/mascot/session-mark.png", "image/png"},
      {"/mascot/session-mark-paper.png", "image/png"},
      {"/mascot/settings-hero.png", "image/png"},
      {"/mascot/stand.png", "image/png"},
      {"/mascot/sweep.gif", "image/gif"},
      {"/mascot/taskbar-icon-alert.png", "image/png"},
      {"/mascot/tray-icon.png", "image/png"},
      {"/mascot/tray-icon-alert.png", "image/png"},
      {"/mascot/welcome-hero.png", "image/png"},
  };
  const AssetTable table = embedded_assets();
  for (auto [key, type] : kFiles) {
    SCOPED_TRACE(key);
    // Looked up in the table itself, because serve_asset also answers by fallback names; a 200
    // alone would not prove that this exact key is embedded.
    EXPECT_TRUE(table.files.count(key)) << "not embedded";
    platform::SchemeResponse r = serve(key);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.empty());
    if (type)
      EXPECT_EQ(r.content_type, type);
    else
      EXPECT_FALSE(r.content_type.empty());
  }
}

// A decoded picture. colour_type and bit_depth come from the file's header, while px is always
// 8-bit RGBA whatever the file holds, four bytes per pixel, rows from the top without padding.
struct DecodedPng {
  uint32_t width = 0, height = 0;
  uint8_t colour_type = 0, bit_depth = 0;
  std::vector<uint8_t> px;
  // Points at the four channel bytes of one pixel, alpha at index 3. With a width of 32, pixel (4,
  // 4) starts at byte (4 * 32 + 4) * 4 = 528. There is no bounds check: x must be below width and
  // y below height.
  const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t(y) * width + x) * 4]; }
};

// Decodes a whole PNG held in memory, or returns nullopt if any step fails. ok turns true only
// after the pixels are decoded, so a good header on damaged image data still counts as a failure.
std::optional<DecodedPng> decode_png(const std::string& bytes) {
  spng_ctx* ctx = spng_ctx_new(0);
  DecodedPng out;
  bool ok = false;
  spng_ihdr ihdr{};
  size_t size = 0;
  // The order matters: the buffer must be set before the header can be read, and the output size
  // follows from the header. The first failure skips the rest.
  if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    out.width = ihdr.width;
    out.height = ihdr.height;
    out.colour_type = ihdr.color_type;
    out.bit_depth = ihdr.bit_depth;
    out.px.resize(size);
    ok = spng_decode_image(ctx, out.px.data(), size, SPNG_FMT_RGBA8, 0) == 0;
  }
  // Freed on success and failure alike, which is why the steps above set a flag instead of
  // returning early.
  spng_ctx_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

struct PngSlot {
  const char* file;  // a served key, or a path in the source tree
  uint32_t width, height;
};

// Every PNG picture with the size its contract gives.
const PngSlot kPngSlots[] = {
    {"/mascot/flight-strip.png", 1280, 256},
    {"/mascot/session-mark.png", 96, 90},
    {"/mascot/session-mark-paper.png", 96, 90},
    {"/mascot/coop-hero.png", 435, 565},
    {"/mascot/alert-excl.png", 94, 308},
    {"/mascot/alert-excl-pop.png", 223, 337},
    {"/mascot/coop-empty.png", 620, 575},
    {"/mascot/coop-swept.png", 505, 620},
    {"/mascot/dlo-empty.png", 490, 386},
    {"/mascot/postmarks-confused.png", 690, 720},
    {"/mascot/celebrate.png", 500, 450},
    {"/mascot/welcome-hero.png", 349, 483},
    {"/mascot/fastlane-runner.png", 480, 380},
    {"/mascot/privacy-trench.png", 370, 456},
    {"/mascot/egg-hearteyes.png", 430, 426},
    {"/mascot/egg-flexing.png", 420, 416},
    {"/mascot/egg-dizzy.png", 375, 360},
    {"/mascot/egg-frondle.png", 360, 416},
    {"/mascot/tray-icon.png", 32, 32},
    {"/mascot/tray-icon-alert.png", 32, 32},
    {"/mascot/taskbar-icon-alert.png", 512, 512},
    {"/mascot/roost.png", 474, 512},
    {"/mascot/settings-hero.png", 474, 512},
    {"/mascot/stand.png", 421, 414},
    {"/mascot/envelope.png", 213, 144},
    {"icons/32x32.png", 32, 32},
    {"icons/128x128.png", 128, 128},
    {"icons/128x128@2x.png", 256, 256},
    {"icons/512x512.png", 512, 512},
};

// Takes each slot from raw bytes to pixels. The two ASSERTs end the whole test at the first
// picture that is missing or does not decode, since the checks after them read through img.
TEST(AssetContents, EveryPngIsRgbaAtItsSlotSizeOnAClearBackground) {
  for (const PngSlot& s : kPngSlots) {
    SCOPED_TRACE(s.file);
    std::string bytes = bytes_of(s.file);
    ASSERT_FALSE(bytes.empty()) << "missing";
    auto img = decode_png(bytes);
    ASSERT_TRUE(img) << "does not decode";
    EXPECT_EQ(img->width, s.width);
    EXPECT_EQ(img->height, s.height);
    // Read from the file's header on purpose: decode_png converts everything to RGBA, so the
    // pixels would not show that a file was stored as a palette or without alpha.
    EXPECT_EQ(img->colour_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    EXPECT_EQ(img->bit_depth, 8);
    // No backdrop baked into the art: the corners are see-through.
    for (auto [x, y] :
         {std::pair{0u, 0u}, {s.width - 1, 0u}, {0u, s.height - 1}, {s.width - 1, s.height - 1}})
      EXPECT_EQ(img->at(x, y)[3], 0) << "corner " << x << "," << y << " is not transparent";
  }
}

// The emptiness check comes first because two missing files would both read as empty strings and
// compare equal.
TEST(AssetContents, RoostAndSettingsHeroAreTheSameBytes) {
  std::string roost = asset("/mascot/roost.png");
  ASSERT_FALSE(roost.empty());
  EXPECT_EQ(roost, asset("/mascot/settings-hero.png"));
}

// The strip is five square cells side by side, so the cell size is the picture's height: 1280 by
// 256 gives cells of 256, and frame 1 covers columns 256 to 511.
TEST(AssetContents, FlightStripFramesStayInsideTheirCells) {
  auto img = decode_png(asset("/mascot/flight-strip.png"));
  ASSERT_TRUE(img);
  const uint32_t cell = img->height;
  // Must stop the test on failure: the loops below index pixels by cell and would run past the row
  // if the strip were narrower.
  ASSERT_EQ(img->width, cell * 5);
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    uint64_t ink = 0;
    for (uint32_t y = 0; y < cell; ++y) {
      // a frame that bleeds over its cell's edge shows in the neighbour
      EXPECT_EQ(img->at(i * cell, y)[3], 0);
      // The last column of the cell. Together with the first column, checked above, this keeps at
      // least two clear columns between neighbouring frames.
      EXPECT_EQ(img->at(i * cell + cell - 1, y)[3], 0);
      for (uint32_t x = i * cell; x < (i + 1) * cell; ++x) ink += img->at(x, y)[3] > 0;
    }
    // ink counts pixels with any opacity at all. For a 256 cell the frame needs more than 65536 /
    // 10 = 6553 of them.
    EXPECT_GT(ink, uint64_t(cell) * cell / 10) << "frame is (nearly) empty";
  }
}

// Alert variants are the plain picture plus a dot at the upper left: the
// right half, where the face is, is untouched.
TEST(AssetContents, AlertIconsAddADotAwayFromTheFace) {
  const std::pair<const char*, const char*> pairs[] = {
      {"/mascot/tray-icon.png", "/mascot/tray-icon-alert.png"},
      {"icons/512x512.png", "/mascot/taskbar-icon-alert.png"},
  };
  for (auto [plain_file, alert_file] : pairs) {
    SCOPED_TRACE(alert_file);
    auto plain = decode_png(bytes_of(plain_file));
    auto alert = decode_png(bytes_of(alert_file));
    ASSERT_TRUE(plain && alert);
    ASSERT_EQ(plain->width, alert->width);
    // The icons are square by their slots in kPngSlots, so the width serves as the limit for both
    // axes.
    const uint32_t w = plain->width;
    for (uint32_t y = 0; y < w; ++y)
      for (uint32_t x = w / 2; x < w; ++x)
        ASSERT_EQ(std::memcmp(plain->at(x, y), alert->at(x, y), 4), 0)
            << "face side differs at " << x << "," << y;
    // the dot: red where the plain icon is clear, in the upper-left corner
    const uint8_t* p = plain->at(w / 8, w / 8);
    // An eighth of the way in from the left and top: (4, 4) on the 32-pixel icon and (64, 64) on
    // the 512-pixel one.
    const uint8_t* a = alert->at(w / 8, w / 8);
    // The plain icon must be clear at this point, so that the colour found in the alert icon can
    // only come from the dot.
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(a[3], 255);
    // Loose bounds rather than one exact colour: strong red with low green passes, and blue is not
    // checked.
    EXPECT_GT(a[0], 180);
    EXPECT_LT(a[1], 120);
  }
}

// ---------------------------------------------------------------- GIF

struct GifInfo {
  // What read_gif learns from the block structure; no pixels are decoded. delays_cs is a set, in
  // hundredths of a second, so a single element means every stated delay is the same. An empty
  // error means the trailer was reached.
  uint16_t width = 0, height = 0;
  int frames = 0;
  std::set<int> delays_cs;
  std::optional<int> loops;  // NETSCAPE2.0 loop count, 0 = forever
  std::string error;
};

// Walks the file block by block with i as the read position, skipping image data unread. On a
// problem it fills error and returns what it gathered so far, so callers check error before the
// other fields.
GifInfo read_gif(const std::string& b) {
  GifInfo g;
  // Gives -1 past the end, a value no real byte has, so a truncated file ends the sub-block loop
  // instead of reading out of bounds.
  auto u8 = [&](size_t i) -> int { return i < b.size() ? uint8_t(b[i]) : -1; };
  // GIF numbers are stored low byte first: the bytes 0x1A 0x06 read as 0x061A, which is 1562.
  auto u16 = [&](size_t i) { return uint16_t(u8(i) | (u8(i + 1) << 8)); };
  if (b.compare(0, 6, "GIF89a") != 0) return g.error = "not GIF89a", g;
  g.width = u16(6);
  g.height = u16(8);
  // The 6-byte signature plus the 7-byte screen descriptor; the first block or the global colour
  // table starts here.
  size_t i = 13;
  // The top bit says that a global colour table follows, and the low three bits give its size: n
  // means 2^(n+1) entries of three bytes. For n = 0 that is 6 bytes, for n = 7 it is 768.
  if (u8(10) & 0x80) i += 3u << ((u8(10) & 7) + 1);
  // Expects i on a length byte. Each sub-block is a length and that many bytes, and a zero length
  // ends the run; i is left just after that zero. For 2, 0x44, 0x01, 0 it moves by 3, then by 1.
  auto skip_sub_blocks = [&] {
    while (u8(i) > 0) i += size_t(u8(i)) + 1;
    i += 1;
  };
  while (i < b.size()) {
    int tag = u8(i);
    if (tag == 0x3B) return g;
    if (tag == 0x21) {
      int label = u8(i + 1);
      // The delay sits after the introducer, the label, the block size and a flags byte.
      if (label == 0xF9) g.delays_cs.insert(u16(i + 4));
      // The 11-byte name starts at i + 3; a sub-block size and an id byte follow it, which puts
      // the loop count at i + 16.
      if (label == 0xFF && b.compare(i + 3, 11, "NETSCAPE2.0") == 0) g.loops = u16(i + 16);
      // Steps over the introducer and label only. The extension's own fixed part also begins with
      // a length byte, so skip_sub_blocks can take it along with the rest.
      i += 2;
      skip_sub_blocks();
    } else if (tag == 0x2C) {
      g.frames++;
      int flags = u8(i + 9);
      // The image descriptor is 10 bytes with its separator, its flags in the last one. A local
      // colour table, sized like the global one, may come next.
      i += 10;
      if (flags & 0x80) i += 3u << ((flags & 7) + 1);
      i += 1;  // LZW minimum code size
      skip_sub_blocks();
    } else {
      return g.error = "bad block " + std::to_string(tag), g;
    }
  }
  // The data ran out before the trailer, as it does in a truncated file.
  g.error = "no trailer";
  return g;
}

// Twenty frames at 17 hundredths each make a pass of 3.4 seconds. The loop count is asserted to
// exist before it is read, because a GIF without the loop block has none.
TEST(AssetContents, SweepIsALoopingTwentyFrameGif) {
  GifInfo g = read_gif(asset("/mascot/sweep.gif"));
  ASSERT_EQ(g.error, "");
  EXPECT_EQ(g.width, 1562);
  EXPECT_EQ(g.height, 739);
  EXPECT_EQ(g.frames, 20);
  EXPECT_EQ(g.delays_cs, std::set<int>{17});
  ASSERT_TRUE(g.loops.has_value()) << "plays once only";
  EXPECT_EQ(*g.loops, 0);
}

// Shows that read_gif reports a missing loop block as missing, so the loop check on the sweep can
// really fail.
TEST(AssetContents, GifReaderSeesAStillPicture) {
  // the smallest GIF89a: one 1x1 frame, no loop block
  const unsigned char still[] = {'G', 'I', 'F', '8', '9', 'a', 1,   0,    1,    0, 0x80, 0,
                                 0,   0,   0,   0,   255, 255, 255, 0x2C, 0,    0, 0,    0,
                                 1,   0,   1,   0,   0,   2,   2,   0x44, 0x01, 0, 0x3B};
  // The length is passed explicitly because the data contains zero bytes, at which a plain C
  // string would end.
  GifInfo g = read_gif(std::string(reinterpret_cast<const char*>(still), sizeof still));
  EXPECT_EQ(g.error, "");
  EXPECT_EQ(g.frames, 1);
  EXPECT_FALSE(g.loops.has_value());
}

// ---------------------------------------------------------------- fonts and tokens

TEST(AssetContents, FontFilesAreWoff2WithTheirLicence) {
  for (const char* key : {"/fonts/hanken-grotesk-latin-wght-normal.woff2",
                          "/fonts/hanken-grotesk-latin-ext-wght-normal.woff2"}) {
    SCOPED_TRACE(key);
    // The first four bytes of a WOFF2 file are its signature. A font that is not served gives an
    // empty string and fails here too.
    EXPECT_EQ(asset(key).substr(0, 4), "wOF2");
  }
  EXPECT_NE(asset("/fonts/OFL.txt").find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
}

// Collects the custom properties of the first :root rule, name to value. The rule is cut at the
// first closing brace, so it must hold no nested braces. A declaration needs its semicolon to be
// seen, and a repeated name keeps its last value, as in CSS.
std::map<std::string, std::string> root_properties(const std::string& css) {
  std::map<std::string, std::string> out;
  auto start = css.find(":root");
  if (start == std::string::npos) return out;
  std::string body = css.substr(start, css.find('}', start) - start);
  // Comments go first, so that a commented-out declaration is not collected. [\s\S] is used
  // because a dot does not match line breaks.
  body = std::regex_replace(body, std::regex(R"(/\*[\s\S]*?\*/)"), "");
  static const std::regex decl(R"((--[a-z0-9-]+)\s*:\s*([^;]+);)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), decl); it != std::sregex_iterator();
       ++it)
    out[(*it)[1]] = (*it)[2];
  return out;
}

// Pins names whose values may surprise: --weight-medium is 600, and --green leads through
// --color-info and --tarvo-postal-blue to #3d6bd9, a blue. Correcting one to fit its name would
// fail here.
TEST(AssetContents, TokenSheetKeepsItsTrapsAndEveryReferenceResolves) {
  std::string css = asset("/assets/tokens-BsCjwa73.css");
  auto props = root_properties(css);
  ASSERT_GT(props.size(), 100u);
  const std::pair<const char*, const char*> expected[] = {
      {"--weight-medium", "600"},
      {"--bg", "var(--color-surface)"},
      {"--color-bg", "var(--tarvo-cream)"},
      {"--green", "var(--color-info)"},
      {"--color-info", "var(--tarvo-postal-blue)"},
      {"--tarvo-postal-blue", "#3d6bd9"},
      {"--shadow", "var(--shadow-sm)"},
      {"--offset-shadow", "3px 3px 0 var(--tarvo-ink)"},
      {"--font-sans",
       R"("Hanken Grotesk", -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif)"},
  };
  // Indexing a missing name yields an empty string, so an absent property shows up as a mismatch.
  for (auto [name, value] : expected) EXPECT_EQ(props[name], value) << name;
  // Matches only a bare var(--name); a reference with a fallback value is not checked.
  static const std::regex ref(R"(var\((--[a-z0-9-]+)\))");
  for (auto& [name, value] : props)
    for (auto it = std::sregex_iterator(value.begin(), value.end(), ref);
         it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(props.count((*it)[1])) << name << " refers to undefined " << (*it)[1];
}

// Reads each @font-face rule as text, so the declarations must keep this exact spelling and
// spacing. The final count catches a rule that was lost or that the pattern no longer matches.
TEST(AssetContents, FontRulesNameTheFamilyAndPointAtShippedFiles) {
  std::string css = asset("/assets/tokens-BsCjwa73.css");
  static const std::regex face(R"(@font-face\s*\{([^}]*)\})");
  int rules = 0;
  for (auto it = std::sregex_iterator(css.begin(), css.end(), face); it != std::sregex_iterator();
       ++it, ++rules) {
    std::string rule = (*it)[1];
    SCOPED_TRACE(rule);
    EXPECT_NE(rule.find(R"(font-family: "Hanken Grotesk";)"), std::string::npos);
    EXPECT_NE(rule.find("font-weight: 100 900;"), std::string::npos);
    EXPECT_NE(rule.find("font-display: swap;"), std::string::npos);
    std::smatch url;
    ASSERT_TRUE(std::regex_search(rule, url, std::regex(R"re(url\("([^"]+)"\))re")));
    // The URL is used as a key unchanged, so the sheet must name fonts by their absolute path,
    // such as "/fonts/...".
    EXPECT_FALSE(asset(url[1]).empty()) << url[1] << " is not shipped";
  }
  EXPECT_EQ(rules, 2);
}

}  // namespace
}  // namespace tarvo::app
