#include "coop/lookups.h"

#include <gmock/gmock.h>

#include "coop/index_file.h"
#include "coop/notify.h"
#include "coop/snip_files.h"
#include "coop/thumb_scheme.h"
#include "coop_fixture.h"

namespace tarvo::coop {
namespace {

using testing::slurp;
using testing::spit;

// A data folder whose name is not UTF-8: the index stores its paths with
// U+FFFD, and every lookup must still answer the path that opens.
class NonUtf8Folder : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  std::string data_root = (dir.path() / "caf\xe9").string();
  platform::fake::FakePlatform fake{data_root};
  app::App app{fake.platform()};
  fs::path folder;

  void SetUp() override {
    app.manage<CoopState>(CoopState{});
    Result<fs::path> root = coop_dirs(app);
    ASSERT_TRUE(root);
    folder = *root;
    ASSERT_NE(path_text(folder), folder.string());  // the name really is not UTF-8
  }

  // An entry as the index stores it after a load: paths as text.
  CoopSnip stored(const std::string& id, SnipState state) {
    fs::path sub = folder / std::string(state_folder(state));
    spit(sub / (id + ".png"), "img-" + id);
    spit(sub / (id + ".thumb.png"), "thumb-" + id);
    CoopSnip s;
    s.id = id;
    s.state = state;
    s.image_path = path_text(sub / (id + ".png"));
    s.thumb_path = path_text(sub / (id + ".thumb.png"));
    return s;
  }
};

TEST_F(NonUtf8Folder, LookupsAnswerThePathThatOpens) {
  {
    auto g = app.state<CoopState>().lock();
    g->data.waiting.push_back(stored("1-0", SnipState::Waiting));
    g->data.archived.push_back(stored("2-0", SnipState::Archived));
  }
  std::optional<std::string> image = snip_image_path(app, "1-0");
  ASSERT_TRUE(image);
  EXPECT_EQ(slurp(*image), "img-1-0");
  std::optional<std::string> source = pen_edit_source(app, "2-0");
  ASSERT_TRUE(source);
  EXPECT_EQ(slurp(*source), "img-2-0");
  EXPECT_EQ(*usable_snip_path(app, *find_postmark(app, "2-0")->image_path, SnipState::Archived),
            *source);

  for (const char* id : {"1-0", "2-0"}) {
    platform::SchemeResponse r = serve_coop_thumb(app, {"", std::string("/") + id});
    EXPECT_EQ(r.status, 200) << id;
    EXPECT_EQ(r.body, std::string("thumb-") + id);
  }
}

}  // namespace
}  // namespace tarvo::coop

namespace tarvo::coop {
namespace {

using testing::CoopTest;

TEST_F(CoopTest, AnUnreadableIndexIsKeptAsideAndTheUserToldOnce) {
  ASSERT_TRUE(coop_dirs(app));
  spit(index_path(), "{\"waiting\": [ broken");
  ::testing::internal::CaptureStderr();
  load_coop_index(app);
  std::optional<std::string> kept = report_index_kept_aside(app);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(kept);
  EXPECT_EQ(slurp(*kept), "{\"waiting\": [ broken");
  EXPECT_THAT(err, ::testing::HasSubstr(*kept));
  EXPECT_TRUE(parse_coop_index(slurp(index_path())));  // an empty Coop in its place
  ::testing::internal::CaptureStdout();
  fake.clock.advance(3000);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("Tarvo note: <span class=\"bad\">The Coop's index couldn't be "
                                   "read, so the Coop starts empty. The old index is kept as " +
                                   fs::path(*kept).filename().string() +
                                   " in the Coop's folder</span>\n"));
  // Once: the next start reads the new index and says nothing.
  load_coop_index(app);
  EXPECT_FALSE(report_index_kept_aside(app));
}

TEST_F(CoopTest, AReadableIndexIsNotReported) {
  ASSERT_TRUE(coop_dirs(app));
  spit(index_path(), R"({"waiting": [], "archived": [], "trashed": []})");
  load_coop_index(app);
  EXPECT_FALSE(report_index_kept_aside(app));
  EXPECT_FALSE(fs::exists(root() / "index.json.bad"));
}

}  // namespace
}  // namespace tarvo::coop
