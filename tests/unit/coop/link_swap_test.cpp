// A subfolder of the Coop swapped for a link to another folder and back, over
// and over, while the Coop moves, removes, writes and serves its files: the
// other folder is never written, emptied or read, whatever the timing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "coop/file_io.h"
#include "coop/snip_files.h"
#include "coop_fixture.h"
#include "delivery/redeliver.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using testing::slurp;
using testing::solid;
using testing::spit;

constexpr int kRounds = 200;

class LinkSwap : public CoopTest {
 protected:
  fs::path outside() const { return dir.path() / "outside"; }

  void SetUp() override {
    for (const char* sub : {"active", "archive", "trash"}) fs::create_directories(root() / sub);
    fs::create_directories(outside());
  }
  void TearDown() override { stop_swapping(); }

  // The subfolder and a link to the outside folder trade places atomically,
  // as fast as the system allows, until stopped; the real folder is put back.
  void keep_swapping(const char* sub) {
    fs::path link = root() / (std::string(sub) + ".swap");
    fs::create_directory_symlink(outside(), link);
    swapped_ = sub;
    swapper_ = std::thread([this, link, at = root() / sub] {
      bool real = true;
      while (!stop_) {
        if (::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
          real = !real;
      }
      if (!real) ::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
  }
  void stop_swapping() {
    stop_ = true;
    if (swapper_.joinable()) swapper_.join();
    if (swapped_ != nullptr) fs::remove(root() / (std::string(swapped_) + ".swap"));
    swapped_ = nullptr;
  }

  // The outside folder as it was: exactly these files, with their text.
  void expect_outside(const std::map<std::string, std::string>& files) {
    std::vector<std::string> seen, want;
    for (const auto& e : fs::directory_iterator(outside())) {
      std::string name = e.path().filename().string();
      seen.push_back(name);
      auto it = files.find(name);
      if (it != files.end()) {
        EXPECT_EQ(slurp(e.path()), it->second) << name;
      }
    }
    for (const auto& [name, text] : files) want.push_back(name);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
  }

  CoopSnip entry(const std::string& id, const char* sub, SnipState state) {
    CoopSnip s;
    s.id = id;
    s.state = state;
    s.image_path = (root() / sub / (id + ".png")).string();
    spit(*s.image_path, "png of " + id);
    return s;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread swapper_;
  const char* swapped_ = nullptr;
};

TEST_F(LinkSwap, MovesNeverLandOutside) {
  std::vector<CoopSnip> snips;
  for (int i = 0; i < kRounds; ++i)
    snips.push_back(entry("m" + std::to_string(i), "active", SnipState::Waiting));
  keep_swapping("trash");
  ::testing::internal::CaptureStderr();
  for (CoopSnip& s : snips) move_snip_files(root(), s, "trash");
  ::testing::internal::GetCapturedStderr();
  stop_swapping();
  expect_outside({});
  // Every file is still in the Coop: in trash, or left in active.
  for (const CoopSnip& s : snips) EXPECT_EQ(slurp(*s.image_path), "png of " + s.id) << s.id;
}

TEST_F(LinkSwap, RemovesNeverReachOutside) {
  std::map<std::string, std::string> theirs;
  std::vector<CoopSnip> snips;
  for (int i = 0; i < kRounds; ++i) {
    std::string id = "r" + std::to_string(i);
    snips.push_back(entry(id, "trash", SnipState::Trashed));
    theirs[id + ".png"] = "someone else's " + id;
    spit(outside() / (id + ".png"), theirs[id + ".png"]);
  }
  keep_swapping("trash");
  ::testing::internal::CaptureStderr();
  for (const CoopSnip& s : snips) remove_snip_files(root(), s, RemoveReason::Incinerate);
  ::testing::internal::GetCapturedStderr();
  stop_swapping();
  expect_outside(theirs);
}

TEST_F(LinkSwap, WritesNeverLandOutside) {
  keep_swapping("active");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kRounds / 4; ++i)
    (void)save_snip_image(root(), "active", "w" + std::to_string(i), solid(2, 2));
  ::testing::internal::GetCapturedStderr();
  stop_swapping();
  expect_outside({});
}

TEST_F(LinkSwap, ReadsNeverServeOutside) {
  std::string name = "t.thumb.png";
  spit(root() / "active" / name, "ours");
  spit(outside() / name, "someone else's");
  keep_swapping("active");
  for (int i = 0; i < kRounds; ++i) {
    std::string body;
    if (read_snip_file(root(), (root() / "active" / name).string(), body) == ReadStatus::Ok) {
      ASSERT_EQ(body, "ours");
    }
  }
  stop_swapping();
  // With the folder back, the same read serves it. (Whether any read during
  // the swaps found the real folder is up to the scheduler: on one core the
  // reads can all fall inside one swapped spell.)
  std::string body;
  ASSERT_EQ(read_snip_file(root(), (root() / "active" / name).string(), body), ReadStatus::Ok);
  EXPECT_EQ(body, "ours");
}

// Delivery and the pen read a stored snip the same way: a file outside the
// Coop is refused, even when named directly.
TEST_F(LinkSwap, DeliveryReadsNeverServeOutside) {
  std::string name = "d.txt";
  spit(root() / "active" / name, "ours");
  spit(outside() / name, "someone else's");
  Result<std::string> direct = delivery::read_text_file(app, (outside() / name).string());
  ASSERT_FALSE(direct);
  EXPECT_THAT(direct.error(), ::testing::HasSubstr("not in the Coop's folders"));
  keep_swapping("active");
  for (int i = 0; i < kRounds; ++i) {
    Result<std::string> body = delivery::read_text_file(app, (root() / "active" / name).string());
    if (body) {
      ASSERT_EQ(*body, "ours");
    }
  }
  stop_swapping();
  Result<std::string> body = delivery::read_text_file(app, (root() / "active" / name).string());
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "ours");
}

}  // namespace
}  // namespace tarvo::coop
