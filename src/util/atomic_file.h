#pragma once
// Replacing a file whole: the text goes to a temporary file in the same folder,
// is flushed to disk and then renamed over the old file, so a crash mid-write
// leaves the previous file intact.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "util/result.h"

namespace tarvo {

// On failure the temporary file is removed and the error names the step and
// the system's reason. A path that is a symbolic link writes the link's
// target, and the file keeps its permission bits; a new private file is made
// 0600, and a link whose target is missing is refused for it, so no file
// appears wherever it points. Anything but a regular file in its place is refused and left as it
// is.
// Private: a file of the program's data folder (see above). Shared: a file the
// user chose to make, created with the usual mode, also through a link whose
// target is yet to be made.
enum class FileUse { Private, Shared };
Status write_file_atomically(const std::filesystem::path& path, std::string_view data,
                             FileUse use = FileUse::Private);

// The same replacement written piece by piece, so a large file never needs
// to be held whole in memory: open, write the pieces, then commit. A writer
// dropped before its commit (or after a failed step) removes its temporary
// file and leaves the old file as it was.
class AtomicFile {
 public:
  static Result<AtomicFile> open(const std::filesystem::path& path, FileUse use = FileUse::Private);
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  Status write(std::string_view data);
  // The pieces in order, handed to the system together: they are not
  // copied into one buffer first.
  Status write(std::span<const std::string_view> pieces);
  // Asks the system to start putting what was written so far on disk, so
  // the commit's flush has less left to wait for.
  void start_writeback();
  Status commit();

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path tmp, int fd,
             std::optional<unsigned> keep_mode)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd), keep_mode_(keep_mode) {}
  Status give_up(const char* step, const std::filesystem::path& what, int e);

  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
  size_t written_ = 0;
  size_t sent_back_ = 0;  // bytes already handed to start_writeback
  std::optional<unsigned> keep_mode_;
  bool done_ = false;
};

// Flushes a folder's entries to disk, so a file just created or renamed in
// it survives a crash.
Status sync_folder(const std::filesystem::path& folder);

// A file its load could not use is kept, not saved over: mark it when the
// load rejects it, and before the next save of it call move_unreadable_aside,
// which renames it to "<name>.bad-<ms>" and answers that path (nothing when
// the file was not marked or is gone). On error the file is still in the way.
void mark_unreadable(const std::filesystem::path& file);
Result<std::optional<std::filesystem::path>> move_unreadable_aside(
    const std::filesystem::path& file);

// Removes the temporary files a crash mid-write left beside path (regular
// files only); failures are reported on standard error. Answers how many went.
size_t remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace tarvo
