/*
 * Checks the move of the Coop folder and settings.json from the roaming data folder to the local
 * one, on real files in a temporary folder. Each test lays out the two sides, calls migrate() once
 * and then looks at the files and at the captured output. Successful moves are reported on stdout
 * and failed ones on stderr, while skipped items print nothing.
 */
#include "app/migration.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake/fake_host.h"
#include "support/temp_dir.h"

namespace tarvo::app {
namespace {
namespace fs = std::filesystem;

// Creates the missing parent folders first, since a stream does not make them and would fail to
// open without an error.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MigrationTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir dir;
  platform::fake::FakePlatform fake{dir.str()};
  App app{fake.platform()};
  fs::path roaming = dir.path() / "roaming" / "com.tarvo.desktop";
  fs::path local = dir.path() / "local" / "com.tarvo.desktop";
  std::string out, errs;

  // Runs the move with both streams captured. The texts replace those of an earlier call, so out
  // and errs describe the latest run only.
  void migrate() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    migrate_roaming_to_local(app);
    out = ::testing::internal::GetCapturedStdout();
    errs = ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(MigrationTest, MovesBothItemsCoopFirst) {
  write_file(roaming / "Coop" / "index.json", "{\"waiting\":[]}");
  write_file(roaming / "settings.json", "{\"hotkey\":\"Alt+K\"}");
  migrate();
  // Comparing the whole text fixes the order of the moves as well as the wording.
  EXPECT_EQ(out, "Tarvo: Coop moved out of Roaming -> " + (local / "Coop").string() +
                     "\nTarvo: settings.json moved out of Roaming -> " +
                     (local / "settings.json").string() + "\n");
  EXPECT_EQ(errs, "");
  EXPECT_EQ(read_file(local / "Coop" / "index.json"), "{\"waiting\":[]}");
  EXPECT_EQ(read_file(local / "settings.json"), "{\"hotkey\":\"Alt+K\"}");
  EXPECT_FALSE(fs::exists(roaming / "Coop"));
  EXPECT_FALSE(fs::exists(roaming / "settings.json"));
}

// The check is made per item on the target's mere existence, not on its content. The roaming
// copies stay too, so a skipped item loses no data.
TEST_F(MigrationTest, NeverOverwritesOrMergesWhatLocalHas) {
  write_file(roaming / "Coop" / "index.json", "roaming index");
  write_file(roaming / "settings.json", "roaming settings");
  fs::create_directories(local / "Coop");  // even an empty folder is kept as it is
  write_file(local / "settings.json", "local settings");
  migrate();
  EXPECT_EQ(out, "");
  EXPECT_EQ(errs, "");
  EXPECT_TRUE(fs::is_empty(local / "Coop"));
  EXPECT_EQ(read_file(local / "settings.json"), "local settings");
  EXPECT_EQ(read_file(roaming / "Coop" / "index.json"), "roaming index");
  EXPECT_EQ(read_file(roaming / "settings.json"), "roaming settings");
}

// The local folder appears even with nothing to move, but only if the roaming one exists; the next
// test shows the other half.
TEST_F(MigrationTest, AnEmptyRoamingFolderStillCreatesTheLocalOne) {
  fs::create_directories(roaming);
  migrate();
  EXPECT_TRUE(fs::is_directory(local));
  EXPECT_EQ(out + errs, "");
}

TEST_F(MigrationTest, NoRoamingFolderDoesNothing) {
  migrate();
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(out + errs, "");
}

// One failure must not stop the run: the settings get their own message after Coop has failed, and
// both sources are still in place afterwards.
TEST_F(MigrationTest, AFailedMoveIsReportedAndTheNextItemTried) {
  write_file(roaming / "Coop" / "index.json", "x");
  write_file(roaming / "settings.json", "y");
  // The local base is a file, so the local folder cannot exist.
  fs::create_directories(dir.path());
  write_file(dir.path() / "local", "not a folder");
  migrate();
  EXPECT_EQ(out, "");
  EXPECT_NE(errs.find("Tarvo: Roaming->Local move of Coop failed (Not a directory); left at " +
                      (roaming / "Coop").string() + "\n"),
            std::string::npos)
      << errs;
  EXPECT_NE(errs.find("Tarvo: Roaming->Local move of settings.json failed"), std::string::npos);
  EXPECT_TRUE(fs::exists(roaming / "Coop" / "index.json"));
  EXPECT_TRUE(fs::exists(roaming / "settings.json"));
}

}  // namespace
}  // namespace tarvo::app
