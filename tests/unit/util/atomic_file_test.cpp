#include "util/atomic_file.h"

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

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The two files the program saves whole, each through its own saver.
struct SavedFile {
  const char* name;
  std::function<fs::path(const fs::path& root)> path;
  std::function<void(app::App&, const fs::path& root)> save;
};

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
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  app::App app{fake.platform()};
  fs::path file = GetParam().path(dir.path());

  void SetUp() override { fs::create_directories(file.parent_path()); }
  void save() { GetParam().save(app, dir.path()); }
  std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(SavedFileTest, KeepsItsPermissionBits) {
  std::ofstream(file) << "old";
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
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_NE(slurp(target), "old");
  EXPECT_EQ(mode_of(target), mode_t(0600));
  EXPECT_EQ(entries(elsewhere), std::vector<std::string>{"kept.json"});  // no temporary left
}

TEST_P(SavedFileTest, SomethingThatIsNotARegularFileIsLeftAsItIs) {
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  save();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("is not a regular file"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
}

INSTANTIATE_TEST_SUITE_P(Files, SavedFileTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StaleTemporaries, OnlyThisFilesLeftoversAreRemoved) {
  tarvo::testing::TempDir dir;
  fs::path file = dir.path() / "index.json";
  for (const char* name : {"index.json", "index.json.tmp-41-0", "index.json.tmp-99-7",
                           "index.json.bad-1700000000000", "settings.json.tmp-41-0"})
    std::ofstream(dir.path() / name) << "x";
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
