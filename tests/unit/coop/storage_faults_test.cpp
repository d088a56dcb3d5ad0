// What a desktop's storage does to the Coop: a full or unwritable folder, a
// FIFO or a link where a file or folder belongs, another user on the machine.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/insights_summary.h"
#include "coop/enqueue.h"
#include "coop/events.h"
#include "coop/file_io.h"
#include "coop/index_file.h"
#include "coop/outcomes.h"
#include "coop_fixture.h"
#include "perch/save_failures.h"
#include "settings/settings.h"
#include "util/atomic_file.h"

namespace tarvo::coop {
namespace {

using testing::CoopTest;
using ::testing::HasSubstr;
using testing::slurp;
using testing::solid;
using testing::spit;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type but keeps the setuid, setgid and sticky bits, so a stray one fails the comparison too.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

size_t files_in(const fs::path& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

// Adds capture of everything an action says, including work posted for later, and a clean slate
// for the save-failure notes, which are tracked per kind and outlive a single test.
class StorageFaults : public CoopTest {
 protected:
  // A failure an earlier test left unsaid-again must not hide this one's note.
  StorageFaults() {
    perch::note_save_succeeded(perch::SaveKind::Snip);
    perch::note_save_succeeded(perch::SaveKind::Settings);
    perch::note_save_succeeded(perch::SaveKind::Coop);
  }
  fs::path data_folder() const { return root().parent_path(); }

  // Runs the posted work too: the save-failure note is handed on from there.
  std::string out_of(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    f();
    fake.host.run_posted();
    std::string out = ::testing::internal::GetCapturedStdout();
    return out + ::testing::internal::GetCapturedStderr();
  }

  Status snip() {
    return enqueue_snip(app, solid(4, 4), std::nullopt, std::nullopt, SnipOutcome::Unconfirmed,
                        CaptureMethod::Fast);
  }
};

// Stops before the closing markup, so it matches the start of the note whatever follows the text.
const std::string kSnipNote =
    "Tarvo note: <span class=\"bad\">" + perch::save_failure_text(perch::SaveKind::Snip);

TEST_F(StorageFaults, AnIndexThatCannotBeWrittenKeepsNothingAndSaysSoOnce) {
  ASSERT_TRUE(snip());
  CoopData kept = data();
  // Anything but a file where index.json belongs makes every save fail.
  fs::remove(index_path());
  // The folder is given a child because an empty one could be removed or replaced more easily.
  // With it there, index.json can be neither opened for writing nor renamed over.
  fs::create_directories(index_path() / "in-the-way");
  Status a, b, t;
  std::string out = out_of([&] {
    a = snip();
    b = snip();
    t = enqueue_text(app, "hello", std::nullopt);
  });
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_FALSE(t);
  EXPECT_THAT(a.error(), HasSubstr("left on clipboard only"));
  EXPECT_EQ(out.find("Coop: snip enqueued"), std::string::npos) << out;
  // A failed enqueue must also be undone in memory, or the snip would show until the next restart
  // and then be gone.
  EXPECT_EQ(data(), kept);
  // The files of the snips not recorded are gone again.
  EXPECT_EQ(files_in(root() / "active"), 2u);
  EXPECT_EQ(count(out, kSnipNote), 1u) << out;

  // The next change writes the index again, and a later failure is said anew.
  fs::remove_all(index_path());
  out = out_of([&] { ASSERT_TRUE(snip()); });
  EXPECT_EQ(count(out, kSnipNote), 0u) << out;
  // The first snip and the new one. The two that failed in between must not slip in with this
  // save.
  EXPECT_EQ(parse_coop_index(slurp(index_path()))->waiting.size(), 2u);
  fs::remove(index_path());
  fs::create_directories(index_path() / "in-the-way");
  out = out_of([&] { EXPECT_FALSE(snip()); });
  EXPECT_EQ(count(out, kSnipNote), 1u) << out;
}

// A change kept only in memory is back after a restart: the user hears it.
TEST_F(StorageFaults, CoopChangesThatCannotBeWrittenAreSaidOnce) {
  ASSERT_TRUE(snip());
  ASSERT_TRUE(snip());
  std::vector<std::string> ids;
  // The ids are copied now because the entries change lists as the test goes on.
  for (const CoopSnip& s : data().waiting) ids.push_back(s.id);
  fs::remove(index_path());
  fs::create_directories(index_path() / "in-the-way");
  const std::string note =
      "Tarvo note: <span class=\"bad\">" + perch::save_failure_text(perch::SaveKind::Coop);
  std::string out = out_of([&] {
    // Unlike a failed enqueue, these report success: the change stands in memory, and the note is
    // what tells the user it was not written.
    EXPECT_TRUE(coop_archive(app, ids[0]));
    EXPECT_TRUE(coop_delete(app, ids[1]));
  });
  EXPECT_EQ(count(out, note), 1u) << out;
  fs::remove_all(index_path());
  out = out_of([&] { EXPECT_TRUE(coop_restore(app, ids[1])); });
  EXPECT_EQ(count(out, note), 0u) << out;
  fs::remove(index_path());
  fs::create_directories(index_path() / "in-the-way");
  // This works because the restore above put the snip back in the waiting list. That successful
  // save also made the note due again.
  out = out_of([&] { EXPECT_TRUE(coop_archive(app, ids[1])); });
  EXPECT_EQ(count(out, note), 1u) << out;
}

TEST_F(StorageFaults, AFailedSnipWriteLeavesNoPartialFile) {
  fs::path file = dir.path() / "big.png";
  // A file-size limit stands in for a disk that fills mid-write.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
  // write to fail with an error the code can handle.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered, so the old value can be put back without privileges. Of the
  // 100000 bytes at most 4096 fit, which leaves a partial file to clean up.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status s = write_file(file, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(s);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(StorageFaults, FilesAndFoldersAreTheUsersAlone) {
  // Under this mask plain creation would give 0755 and 0644, so the 0700 and 0600 expected below
  // have to come from the code itself.
  mode_t old = ::umask(022);
  ASSERT_TRUE(snip());
  ASSERT_TRUE(enqueue_text(app, "words", std::nullopt));
  append_capture_event(app, CaptureMethod::Fast, SnipOutcome::Delivered);
  ::testing::internal::CaptureStdout();
  settings::save_settings(app, settings::default_settings());
  ::testing::internal::GetCapturedStdout();
  ::umask(old);
  CoopData d = data();
  for (const fs::path& folder : {data_folder(), root(), root() / "active", root() / "archive",
                                 root() / "trash", data_folder() / "insights"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  // The image snip was added first and the text second, so waiting[0] has the image and thumbnail
  // paths and waiting[1] the text path.
  for (const fs::path& file :
       {index_path(), fs::path(*d.waiting[0].image_path), fs::path(*d.waiting[0].thumb_path),
        fs::path(*d.waiting[1].text_path), data_folder() / "insights" / "events.jsonl",
        data_folder() / "settings.json"})
    EXPECT_EQ(mode_of(file), 0600u) << file;

  // Modes the user chose are kept.
  fs::permissions(root() / "archive", fs::perms(0750));
  fs::permissions(index_path(), fs::perms(0640));
  // Saves the index again, which must keep the mode 0640 of the file it writes over and not fall
  // back to 0600.
  ASSERT_TRUE(snip());
  EXPECT_EQ(mode_of(root() / "archive"), 0750u);
  EXPECT_EQ(mode_of(index_path()), 0640u);
}

// Each file the program opens on its main thread, with a FIFO in its place:
// the step comes back with a line instead of waiting for a writer or reader.
struct FifoCase {
  const char* name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing. It gets
  // the data folder because the temporary path is not known until the test runs.
  fs::path (*where)(const fs::path& data_folder);
  void (*step)(app::App& app);
  const char* line;
};

const FifoCase kFifoCases[] = {
    {"events_append", [](const fs::path& d) { return d / "insights" / "events.jsonl"; },
     [](app::App& app) { append_capture_event(app, CaptureMethod::Fast, SnipOutcome::Delivered); },
     "is not a regular file; the event was not logged"},
    {"events_read", [](const fs::path& d) { return d / "insights" / "events.jsonl"; },
     [](app::App& app) { EXPECT_EQ(app::insights_summary(app).total, 0u); },
     "is not a regular file; not read"},
    {"index_load", [](const fs::path& d) { return d / "Coop" / "index.json"; },
     [](app::App& app) { load_coop_index(app); },
     "is not a regular file; starting empty and leaving it as it is"},
    {"snip_file", [](const fs::path& d) { return d / "Coop" / "active" / "1-0.png"; },
     [](app::App& app) {
       Result<fs::path> root = coop_dirs(app);
       ASSERT_TRUE(root);
       Status s = write_file(*root / "active" / "1-0.png", "png");
       ASSERT_FALSE(s);
       // write_file returns its message without printing it, so the step prints it where the
       // shared check looks for the line.
       std::fprintf(stderr, "%s\n", s.error().c_str());
     },
     "is not a regular file; left as it is"},
};

class FifoInPlace : public StorageFaults, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoInPlace, IsRefusedWithALine) {
  fs::path fifo = GetParam().where(data_folder());
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO the ordinary way waits for the other end. If a check for it were lost, this
  // call would hang instead of failing.
  std::string out = out_of([&] { GetParam().step(app); });
  EXPECT_THAT(out, HasSubstr(GetParam().line));
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it is
}

INSTANTIATE_TEST_SUITE_P(Files, FifoInPlace, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageFaults, ALinkedSubfolderIsRefusedAndWhatItPointsAtIsLeftAlone) {
  ASSERT_TRUE(snip());
  std::string id = data().waiting[0].id;
  fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  // Has the name the snip's image would get in the trash, so a move that followed the link would
  // overwrite it and be noticed.
  spit(outside / (id + ".png"), "someone else's file");
  // fs::remove takes a folder only when it is empty, which the trash still is at this point.
  fs::remove(root() / "trash");
  fs::create_directory_symlink(outside, root() / "trash");

  std::string out = out_of([&] {
    Status deleted = coop_delete(app, id);
    EXPECT_FALSE(deleted);
    EXPECT_THAT(deleted.error(), HasSubstr("is a link, not a folder"));
    // An id missing from the trash would merely count as 0, so this failure shows that the linked
    // folder is refused here too.
    EXPECT_FALSE(incinerate_snips(app, {id}));
  });
  // The refusal comes before anything changes: the snip is still waiting and its image is still
  // where the entry says.
  EXPECT_EQ(data().waiting.size(), 1u);
  EXPECT_TRUE(fs::exists(*data().waiting[0].image_path));
  EXPECT_EQ(slurp(outside / (id + ".png")), "someone else's file");
  EXPECT_EQ(files_in(outside), 1u);
  EXPECT_TRUE(fs::is_symlink(root() / "trash"));
  // Nothing more is stored either, and the user is told.
  EXPECT_FALSE(snip());
}

TEST_F(StorageFaults, ADanglingLinkSavesNothingWhereItPoints) {
  fs::path target = dir.path() / "elsewhere" / "index.json";
  fs::create_directories(target.parent_path());
  fs::create_directories(root());
  // The target's folder exists but the file does not, so a write that followed the link would
  // succeed in creating it.
  fs::create_symlink(target, index_path());
  std::string out = out_of([&] { EXPECT_FALSE(snip()); });
  EXPECT_THAT(out, HasSubstr("which does not exist; not creating it"));
  EXPECT_FALSE(fs::exists(target));
  // Checks the whole folder, so a temporary file left beside the target would be caught as well.
  EXPECT_TRUE(fs::is_empty(target.parent_path()));

  // Through a link to a file that is there, the save writes that file.
  spit(target, "{\"waiting\": []}");
  out_of([&] { EXPECT_TRUE(snip()); });
  // The link has to survive the save. Renaming a new file over it would cut the user's file off
  // from later changes.
  EXPECT_TRUE(fs::is_symlink(index_path()));
  EXPECT_EQ(parse_coop_index(slurp(target))->waiting.size(), 1u);
}

TEST_F(StorageFaults, AnUnreadableSettingsFileIsKeptAside) {
  fs::path file = data_folder() / "settings.json";
  // Cut off in the middle, so it does not parse and the defaults are loaded. The next save would
  // overwrite these bytes if they were not first set aside.
  spit(file, "{\"hotkey\": ");
  settings::Settings loaded;
  out_of([&] { loaded = settings::load_settings(app); });
  EXPECT_EQ(loaded, settings::default_settings());
  out_of([&] { settings::save_settings(app, loaded); });
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data_folder()))
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) aside.push_back(e.path());
  // Exactly one copy, holding the original bytes, while settings.json itself is valid again.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), "{\"hotkey\": ");
  EXPECT_TRUE(settings::parse_settings(slurp(file)));
}

TEST_F(StorageFaults, SettingsThatCannotBeSavedAreSaidOnce) {
  fs::path file = data_folder() / "settings.json";
  // The same obstacle as for the index: a folder with something in it where the file belongs.
  fs::create_directories(file / "in-the-way");
  const std::string note =
      "Tarvo note: <span class=\"bad\">" + perch::save_failure_text(perch::SaveKind::Settings);
  std::string out = out_of([&] {
    settings::save_settings(app, settings::default_settings());
    settings::save_settings(app, settings::default_settings());
  });
  EXPECT_EQ(count(out, note), 1u) << out;
  fs::remove_all(file);
  // A save that works says nothing, and the file it writes can be parsed.
  out = out_of([&] { settings::save_settings(app, settings::default_settings()); });
  EXPECT_EQ(count(out, note), 0u);
  EXPECT_TRUE(settings::parse_settings(slurp(file)));
}

}  // namespace
}  // namespace tarvo::coop

namespace tarvo::coop {
namespace {

TEST(UnknownKeys, ADuplicateAmongManyIsFoundWhereItStands) {
  std::string doc = "{\"waiting\": []";
  // The inner object repeats k1 in every value. That is no duplicate, because keys are compared
  // only within their own object, so the document parses with all 5000 unknown keys.
  for (int i = 0; i < 5000; ++i) doc += ",\"k" + std::to_string(i) + "\":[1,{\"k1\":2}]";
  EXPECT_TRUE(parse_coop_index(doc + "}"));
  Result<CoopData> r = parse_coop_index(doc + ",\"k4321\":0}");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("duplicate field `k4321` at line 1 column "));
}

}  // namespace
}  // namespace tarvo::coop
