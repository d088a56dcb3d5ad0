/*
 * Checks how a request path becomes an answer, and how pages are prepared for that at build time.
 * ServeTest fills a small table with compressed values and sends paths through serve_asset, while
 * the tests after it call the policy, decompression, percent-decoding and page preparation steps
 * directly. The last test joins both halves on the real embedded files: it hashes the script in
 * each served page again and looks for that hash in the page's policy.
 */
#include "app/assets.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <set>

#include "app/context.h"
#include "embed_assets.h"

namespace tarvo::app {
namespace {

// Compresses text as the build step does. A failure is recorded with EXPECT and gives an empty
// string, because the ASSERT macros cannot be used in a function that returns a value.
std::string packed(std::string_view s) {
  Result<std::string> r = asset_build::compress(s);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : "";
}

// Two style elements with the placeholder and one script, so that a test can tell one nonce per
// element from one nonce per page.
const char* kPage =
    "<!doctype html><style nonce=\"__TARVO_STYLE_NONCE__\">p{}</style>"
    "<style nonce=\"__TARVO_STYLE_NONCE__\">b{}</style><script>go()</script>";

// A small front end: pages, a style sheet, images (two identical), a font, a
// folder index, a damaged value and a name that needs percent-decoding.
class ServeTest : public ::testing::Test {
 protected:
  ServeTest() {
    add("/coop.html", kPage);
    add("/assets/tokens.css", ":root{}");
    add("/mascot/roost.png", "\x89PNG same");
    add("/mascot/settings-hero.png", "\x89PNG same");
    add("/mascot/sweep.gif", "GIF89a");
    add("/fonts/a.woff2", "wOF2");
    add("/fonts/OFL.txt", "licence");
    add("/mascot/README.md", "# slots");
    add("/docs/index.html", "<p>docs</p>");
    add("/a b.css", "spaced");
    // Stored without add, so the value is not a compressed stream. The "/damaged.html" entry next
    // to it is what the fallback should find.
    table.files["/damaged"] = "not brotli at all";
    add("/damaged.html", "<p>second</p>");
    // A made-up hash is enough: the policy is expected to carry it as it stands. The other pages
    // have no entry.
    hashes.by_page["/coop.html"] = {"'sha256-AAA='"};
  }
  void add(const std::string& key, std::string_view content) {
    // The packed bytes go into store first, and the table entry is made from the stored copy.
    store.push_back(packed(content));
    table.files[key] = store.back();
  }
  // Sends the path as given, still percent-encoded, with a fixed policy whose script-src and
  // style-src the tests can compare word for word.
  platform::SchemeResponse get(const std::string& path) {
    return serve_asset(table, hashes,
                       "default-src 'self'; script-src 'self' 'unsafe-inline'; "
                       "style-src 'self' 'unsafe-inline'",
                       platform::SchemeRequest{"tarvo://app" + path, path});
  }
  // A deque, because push_back leaves its existing strings where they are. In a vector they could
  // move, and anything that refers to their bytes would dangle.
  std::deque<std::string> store;
  AssetTable table;
  PageScriptHashes hashes;
};

struct PathCase {
  const char* path;
  int status;
  const char* content_type;
  const char* body;  // for a non-page answer
};

// Each row is one path with its expected answer; a null body marks a page, whose text is checked
// separately. For "/coop.html//" one slash is dropped, and the "/coop.html/" that remains matches
// no key. In "/%61ssets/tokens.css" the escape %61 is the letter a.
TEST_F(ServeTest, PathsAndFallbacks) {
  const PathCase cases[] = {
      {"/assets/tokens.css", 200, "text/css", ":root{}"},
      {"/mascot/sweep.gif", 200, "image/gif", "GIF89a"},
      {"/fonts/a.woff2", 200, "font/woff2", "wOF2"},
      {"/fonts/OFL.txt", 200, "text/plain", "licence"},
      {"/mascot/README.md", 200, "text/markdown", "# slots"},
      {"/mascot/roost.png", 200, "image/png", "\x89PNG same"},
      {"/mascot/settings-hero.png", 200, "image/png", "\x89PNG same"},
      {"/assets/tokens.css/", 200, "text/css", ":root{}"},  // one trailing "/" dropped
      {"/a%20b.css", 200, "text/css", "spaced"},
      {"/%61ssets/tokens.css", 200, "text/css", ":root{}"},
      {"/docs", 200, "text/html", nullptr},  // "/index.html" fallback
      {"/docs/", 200, "text/html", nullptr},
      {"/coop", 200, "text/html", nullptr},     // ".html" fallback
      {"/damaged", 200, "text/html", nullptr},  // a damaged value counts as missing
      {"/", 404, "", ""},
      {"", 404, "", ""},
      {"/Coop.html", 404, "", ""},  // keys are exact, case included
      {"/coop.html//", 404, "", ""},
      {"/nothing.png", 404, "", ""},
      {"/../coop.html", 404, "", ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    platform::SchemeResponse r = get(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.content_type);
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body);
    }
    // Only pages carry a policy.
    EXPECT_EQ(r.headers.size(), r.content_type == "text/html" ? 1u : 0u);
  }
  // Proves which entry answered: the status and type in the table above would not tell the
  // fallback from another page.
  EXPECT_EQ(get("/damaged").body, "<p>second</p>");
  EXPECT_EQ(get("/docs").body, "<p>docs</p>");
}

// Returns the nonces of a policy in the order they appear. Only the quoted 'nonce-…' form with
// decimal digits counts, so a nonce of any other form would be missed.
std::vector<std::string> nonces_in(const std::string& text) {
  std::vector<std::string> out;
  // Kept in a named variable because the iterator holds a pointer to it.
  std::regex re("'nonce-([0-9]+)'");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

// Compares the whole policy and body, so anything extra in either fails as well.
TEST_F(ServeTest, APageGetsItsHashAndAFreshNonceForEachStyleElement) {
  platform::SchemeResponse a = get("/coop.html");
  ASSERT_EQ(a.headers.size(), 1u);
  EXPECT_EQ(a.headers[0].first, "Content-Security-Policy");
  const std::string& policy = a.headers[0].second;
  std::vector<std::string> n = nonces_in(policy);
  // Stops here on a wrong count, as n[0] and n[1] are read below.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_NE(n[0], n[1]);
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA='; "
            "style-src 'self' 'unsafe-inline' 'nonce-" +
                n[0] + "' 'nonce-" + n[1] + "'");
  // The nonces must be written into the style elements in the same order as they are listed in the
  // policy.
  EXPECT_EQ(a.body, "<!doctype html><style nonce=\"" + n[0] + "\">p{}</style><style nonce=\"" +
                        n[1] + "\">b{}</style><script>go()</script>");
  // The next load draws new ones.
  std::vector<std::string> m = nonces_in(get("/coop").headers[0].second);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NE(m[0], n[0]);
  EXPECT_NE(m[1], n[1]);
}

struct PolicyCase {
  const char* policy;
  std::vector<std::string> hashes;
  std::vector<std::string> nonces;
  const char* expect;
};

// Hashes go to script-src and nonces to style-src. In the first row script-src lacks 'self' and
// gets it in front, while style-src already has it and gains only the nonce. In the last row there
// is no nonce, so no style-src is added.
TEST(PagePolicy, AddsHashesAndNoncesAndKeepsSelf) {
  const PolicyCase cases[] = {
      {"default-src 'self'; script-src 'unsafe-inline'; style-src 'self'",
       {"'sha256-X='"},
       {"7"},
       "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-X='; style-src 'self' "
       "'nonce-7'"},
      // A directive that gets nothing is left as it was.
      {"script-src 'none';  img-src data: ", {}, {}, "script-src 'none'; img-src data:"},
      // A missing directive is added with 'self'.
      {"default-src 'none'",
       {"'sha256-X='"},
       {},
       "default-src 'none'; script-src 'self' 'sha256-X='"},
  };
  for (const PolicyCase& c : cases) EXPECT_EQ(page_policy(c.policy, c.hashes, c.nonces), c.expect);
}

TEST(Decompress, RefusesWhatIsNotOneWholeStream) {
  std::string good = packed("hello hello hello");
  EXPECT_EQ(decompress(good), "hello hello hello");
  EXPECT_EQ(decompress(packed("")), "");
  EXPECT_FALSE(decompress("plain text"));
  // Two bytes short, the stream never reaches its end. The next check is the opposite case: a
  // complete stream with bytes left over is refused too.
  EXPECT_FALSE(decompress(good.substr(0, good.size() - 2)));
  EXPECT_FALSE(decompress(good + "tail"));
}

TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%4"), "/%4");
  // "%zz" is no hex pair and stays. The next "%" is followed by "%4" and stays as well, and only
  // then does "%41" become "A".
  EXPECT_EQ(percent_decode("/%zz%%41"), "/%zz%A");
  EXPECT_EQ(percent_decode("/%2541"), "/%41");  // decoded once only
}

// The build step, as the embed tool runs it.
TEST(PreparePage, NormalisesSubstitutesMarksAndHashes) {
  // One input covers many rules: CRLF and a lone CR both become LF, a style tag is found in any
  // letter case, and style text inside a comment or a script is left alone.
  auto page = asset_build::prepare_page(
      "<!doctype html>\r\n<STYLE media=\"all\">a{}</STYLE>\r<!-- <style>x</style> -->\n"
      "<script>\r\nconst t = '{{origin:coop-thumb}}/';\r\nconst s = '<style>';\r\n</script>\n"
      "<script src=\"/x.js\"></script><style>b{}</style>");
  ASSERT_TRUE(page.ok()) << page.error();
  // The opening tag is rewritten in lower case with the nonce ahead of its other attributes, while
  // the closing </STYLE> keeps its case.
  EXPECT_EQ(page->text,
            "<!doctype html>\n<style nonce=\"__TARVO_STYLE_NONCE__\" media=\"all\">a{}</STYLE>\n"
            "<!-- <style>x</style> -->\n"
            "<script>\nconst t = 'coop-thumb://localhost/';\nconst s = '<style>';\n</script>\n"
            "<script src=\"/x.js\"></script><style nonce=\"__TARVO_STYLE_NONCE__\">b{}</style>");
  // The hash is of the script as served: line feeds, origin written in.
  ASSERT_EQ(page->hashes.size(), 1u);
  EXPECT_EQ(page->hashes[0], asset_build::script_hash_source(
                                 "\nconst t = 'coop-thumb://localhost/';\nconst s = '<style>';\n"));
  // Known value: SHA-256 of the empty text.
  EXPECT_EQ(asset_build::script_hash_source(""),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The length is fixed whatever the input: 8 characters for the opening quote and "sha256-", 44
  // for the base64 of 32 bytes, and 1 for the closing quote.
  EXPECT_EQ(asset_build::script_hash_source("x").size(), 53u);
}

// In order: an unknown origin name, an origin marker that is not closed, a script without an end
// tag, a style element that already has a nonce, and a page that already contains the placeholder.
TEST(PreparePage, RefusesWhatItCannotPrepareSafely) {
  const char* bad[] = {
      "<img src=\"{{origin:elsewhere}}/x\">",
      "<img src=\"{{origin:coop-thumb\">",
      "<script>never closed",
      "<style nonce=\"1\">a{}</style>",
      "<p>__TARVO_STYLE_NONCE__</p>",
  };
  for (const char* page : bad) EXPECT_FALSE(asset_build::prepare_page(page).ok()) << page;
}

// The embedded front end as this build holds it.
TEST(EmbeddedAssets, EachPageRunsItsOneScriptUnderThePolicy) {
  AssetTable table = embedded_assets();
  PageScriptHashes hashes = embedded_script_hashes();
  std::string policy = content_security_policy();
  for (const char* page : {"/overlay.html", "/coop.html", "/perch.html", "/welcome.html"}) {
    SCOPED_TRACE(page);
    platform::SchemeResponse r =
        serve_asset(table, hashes, policy, platform::SchemeRequest{"", page});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    // Indexing adds an empty list for an unknown page, so a page without hashes fails here before
    // its first hash is read below.
    ASSERT_EQ(hashes.by_page[page].size(), 1u);
    // Found by hand: std::regex recurses per character and overflows the
    // stack on a page script of this size.
    size_t open = r.body.find("<script>");
    ASSERT_NE(open, std::string::npos);
    // Skips the 8 characters of "<script>", because the hash covers only the text between the
    // tags.
    open += 8;
    size_t close = r.body.find("</script>", open);
    ASSERT_NE(close, std::string::npos);
    std::string hash = asset_build::script_hash_source(r.body.substr(open, close - open));
    EXPECT_EQ(hash, hashes.by_page[page][0]);
    const std::string& csp = r.headers.at(0).second;
    // The semicolon after the hash shows that it is the last source in script-src, so no second
    // hash was added.
    EXPECT_NE(csp.find("script-src 'self' 'unsafe-inline' " + hash + ";"), std::string::npos)
        << csp;
    EXPECT_EQ(r.body.find(kStyleNoncePlaceholder), std::string::npos);
    // One nonce per page, which means one style element in each of these pages.
    EXPECT_EQ(nonces_in(csp).size(), 1u);
  }
  EXPECT_EQ(serve_asset(table, hashes, policy, {"", "/"}).status, 404);
  // Identical files are stored once.
  ASSERT_TRUE(table.files.count("/mascot/roost.png"));
  // Compares addresses, not contents: equal pointers show that both keys share the same stored
  // bytes.
  EXPECT_EQ(table.files["/mascot/roost.png"].data(),
            table.files["/mascot/settings-hero.png"].data());
  // Every stored value decompresses.
  for (const auto& [key, value] : table.files) EXPECT_TRUE(decompress(value)) << key;
}

}  // namespace
}  // namespace tarvo::app
