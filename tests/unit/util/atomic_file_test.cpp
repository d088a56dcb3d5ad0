/*
 * Checks that a file is replaced whole or not at all, using real files in a temporary folder. The
 * SavedFile cases run both savers through the same three situations: an old file with its own
 * mode, a symbolic link, and a FIFO in the file's place. The AtomicFile tests drive the writer
 * directly through open, write and commit, then save an index large enough to need several pieces.
 * The last test covers the clean-up of temporaries left beside a file.
 */
#include "util/atomic_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "coop/index_file.h"
#include "platform/fake/fake_host.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a result other than "old" does not by
// itself show that the file exists; the mode checks do.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Follows links, as stat does. The mask drops the file type and keeps the permission, set-id and
// sticky bits; a failed stat is reported and gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The two files the program saves whole, each through its own saver.
struct SavedFile {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Must name the very file that save writes: the tests put the old file, link or FIFO there
  // beforehand.
  std::function<fs::path(const fs::path& root)> path;
  std::function<void(app::App&, const fs::path& root)> save;
};

// The settings saver gets no root and has to find its folder through the App, whose fake platform
// is built on the same temporary folder; the index saver is handed its folder.
const SavedFile kFiles[] = {
    {"settings",
     [](const fs::path& root) { return root / "local" / "com.tarvo.desktop" / "settings.json"; },
     [](app::App& app, const fs::path&) {
       settings::save_settings(app, settings::default_settings());
     }},
    {"coop_index", [](const fs::path& root) { return root / "coop" / "index.json"; },
     [](app::App&, const fs::path& root) { coop::save_coop_index(root / "coop", {}); }},
};

class SavedFileTest : public ::testing::TestWithParam<SavedFile> {
 protected:
  // The order of these members matters: fake needs dir, app needs fake, and file needs dir.
  // Destruction runs the other way, so the folder goes last.
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};
  fs::path file = GetParam().path(dir.path());

  void SetUp() override { fs::create_directories(file.parent_path()); }
  void save() { GetParam().save(app, dir.path()); }
  // Sorted because a directory iterator promises no order.
  std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(SavedFileTest, KeepsItsPermissionBits) {
  // The unnamed stream closes at the end of the statement, so the old text is on disk before the
  // save.
  std::ofstream(file) << "old";
  // 0640 is neither the usual 0644 of a new file nor the 0600 of a private one, so a match means
  // the old bits were carried over.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  save();
  EXPECT_NE(slurp(file), "old");
  EXPECT_EQ(mode_of(file), mode_t(0640));
}

TEST_P(SavedFileTest, ASaveThroughALinkWritesTheLinksTarget) {
  fs::path elsewhere = dir.path() / "dotfiles";
  fs::create_directories(elsewhere);
  fs::path target = elsewhere / "kept.json";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  // A relative link, as a dotfiles manager makes them.
  fs::create_symlink(fs::relative(target, file.parent_path()), file);
  save();
  // symlink_status looks at the link itself. Renaming a new file over the link would leave a
  // regular file here and the target unchanged.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_NE(slurp(target), "old");
  EXPECT_EQ(mode_of(target), mode_t(0600));
  EXPECT_EQ(entries(elsewhere), std::vector<std::string>{"kept.json"});  // no temporary left
}

TEST_P(SavedFileTest, SomethingThatIsNotARegularFileIsLeftAsItIs) {
  // Opening a FIFO for writing blocks while nobody reads it, so a saver that did not look at the
  // type first could hang here.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  save();
  std::string out = ::testing::internal::GetCapturedStderr();
  // save returns nothing, so the refusal can only be seen on stderr.
  EXPECT_NE(out.find("is not a regular file"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
}

INSTANTIATE_TEST_SUITE_P(Files, SavedFileTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A file written in pieces: nothing of it shows before the commit, and a
// writer dropped before it leaves the old file and no temporary behind.
TEST(AtomicFile, PiecesReplaceTheFileOnlyAtTheCommit) {
  tarvo::testing::TempDir dir;
  fs::path file = dir.path() / "index.json";
  std::ofstream(file) << "old";
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename());
    return out;
  };
  {
    // This writer goes out of scope without a commit, which must drop its piece and its temporary.
    Result<AtomicFile> f = AtomicFile::open(file);
    ASSERT_TRUE(f) << f.error();
    ASSERT_TRUE(f->write("new "));
    EXPECT_EQ(slurp(file), "old");
  }
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"index.json"});

  Result<AtomicFile> f = AtomicFile::open(file);
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(f->write("new "));
  ASSERT_TRUE(f->write("text"));
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(slurp(file), "new text");
  EXPECT_EQ(names(), std::vector<std::string>{"index.json"});
  // A commit ends the writer: later pieces are refused.
  EXPECT_FALSE(f->write("more"));
}

// Pieces handed over together, more than the system takes in one call and
// some of them empty, land whole and in order.
TEST(AtomicFile, ManyPiecesLandInOrder) {
  tarvo::testing::TempDir dir;
  fs::path file = dir.path() / "pieces";
  std::vector<std::string> texts;
  // Every third text is empty: "", "<1>", "<2>", "", "<4>" and so on.
  for (int i = 0; i < 5000; ++i) texts.push_back(i % 3 ? fmt::format("<{}>", i) : "");
  // The views point into texts, which must not change until they are written.
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string whole;
  for (const std::string& t : texts) whole += t;
  Result<AtomicFile> f = AtomicFile::open(file);
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(f->write(pieces));
  // Sits between two writes to show that starting the writeback early does not disturb what
  // follows.
  f->start_writeback();
  ASSERT_TRUE(f->write(std::string_view("end")));
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(slurp(file), whole + "end");
}

// A large index is saved in pieces: the file holds exactly the whole text.
TEST(AtomicFile, ALargeIndexSavedInPiecesIsTheWholeText) {
  tarvo::testing::TempDir dir;
  coop::CoopData d;
  for (int i = 0; i < 9000; ++i) {
    coop::CoopSnip s;
    // The first part repeats every 1000 entries and the second keeps ids apart: 1234 gives
    // "1700000000234-1234".
    s.id = fmt::format("1700000000{:03}-{}", i % 1000, i);
    s.image_path = fmt::format("/home/u/Coop/active/{}.jpg", s.id);
    // The two optional fields come and go independently: entry 0 has only a preview, 1 only a
    // source, 5 both and 7 neither. The preview's quotes and newline need escaping.
    s.source = i % 7 ? std::optional<std::string>("mousepad") : std::nullopt;
    s.text_preview = i % 5 ? std::nullopt : std::optional<std::string>("a \"quoted\" line\n");
    s.timestamp_ms = 1'700'000'000'000ull + unsigned(i);
    s.state = i < 6000 ? coop::SnipState::Waiting : coop::SnipState::Archived;
    (i < 6000 ? d.waiting.push_back(s) : d.archived.push_back(s));
  }
  ASSERT_TRUE(coop::write_coop_index(dir.path(), d));
  std::string text = slurp(dir.path() / "index.json");
  // Over 9000 entries this takes about 233 bytes each, so shortening the fields or the loop can
  // break it.
  EXPECT_GT(text.size(), 2u * 1024 * 1024);  // more than one piece
  EXPECT_EQ(text, coop::serialize_coop_index(d));
}

TEST(StaleTemporaries, OnlyThisFilesLeftoversAreRemoved) {
  tarvo::testing::TempDir dir;
  fs::path file = dir.path() / "index.json";
  for (const char* name : {"index.json", "index.json.tmp-41-0", "index.json.tmp-99-7",
                           "index.json.bad-1700000000000", "settings.json.tmp-41-0"})
    std::ofstream(dir.path() / name) << "x";
  // A link named like a leftover of index.json: neither it nor the file it points to may go, so
  // the count stays at the two regular files.
  fs::create_symlink(dir.path() / "settings.json.tmp-41-0", dir.path() / "index.json.tmp-1-1");
  EXPECT_EQ(remove_stale_temporaries(file), 2u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"index.json", "index.json.bad-1700000000000",
                                            "index.json.tmp-1-1", "settings.json.tmp-41-0"}));
}

}  // namespace
}  // namespace tarvo
