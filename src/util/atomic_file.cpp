/*
 * Replaces files through a temporary neighbour and a rename, and keeps a process-wide list of
 * files whose load was rejected. AtomicFile::open follows links and creates the temporary, write
 * appends to it, and commit flushes it and renames it into place; write_file_atomically runs the
 * three in a row. A failed write, or a commit that fails up to its rename, ends the writer through
 * give_up, and later calls to write or commit return an error. The list is shared by
 * mark_unreadable and move_unreadable_aside under one mutex.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "util/log.h"

namespace tarvo {
namespace {

Error sys_error(const char* step, const std::filesystem::path& p, int e) {
  return err(fmt::format("{} {}: {}", step, p.string(), std::strerror(e)));
}

constexpr const char* kTempMark = ".tmp-";
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a lookup

// The file a write to path lands in: the end of its chain of links.
Result<std::filesystem::path> final_target(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // Bounded, so links that point at each other end in ELOOP instead of looping for good.
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    // A missing name ends the walk too: a link to a file not yet made yields that file's path, and
    // open decides whether to create it.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    std::filesystem::path to = std::filesystem::read_symlink(p, ec);
    if (ec) return sys_error("cannot read the link", p, ec.value());
    // A relative link counts from the folder it lies in, not from the working directory: /a/x
    // pointing to ../b/y gives /a/../b/y.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return sys_error("cannot follow", path, ELOOP);
}

}  // namespace

Result<AtomicFile> AtomicFile::open(const std::filesystem::path& link, FileUse use) {
  static std::atomic<unsigned> counter{0};
  Result<std::filesystem::path> target = final_target(link);
  if (!target) return err(target.error());
  const std::filesystem::path& path = *target;
  std::optional<unsigned> keep_mode;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return err(fmt::format("{} is not a regular file", path.string()));
    // The rename brings in a new file with its own mode, so the old bits are remembered here for
    // commit to put back.
    keep_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return sys_error("cannot look at", path, errno);
  } else if (path != link && use == FileUse::Private) {
    return err(fmt::format("{} is a link to {}, which does not exist; not creating it",
                           link.string(), path.string()));
  }
  std::filesystem::path tmp = path;
  // The process id keeps programs apart and the counter keeps writers within this one apart, as in
  // settings.json.tmp-812-0. remove_stale_temporaries finds leftovers by the same mark.
  tmp += fmt::format("{}{}-{}", kTempMark, ::getpid(), counter.fetch_add(1));

  // O_EXCL makes an existing file of this name an error rather than something to write over.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  use == FileUse::Private ? 0600 : 0666);
  if (fd < 0) return sys_error("cannot create", tmp, errno);
  return AtomicFile(path, std::move(tmp), fd, keep_mode);
}

// The source is left done and without a descriptor, so its destructor neither closes nor unlinks
// what now belongs to the new writer.
AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)),
      tmp_(std::move(o.tmp_)),
      fd_(std::exchange(o.fd_, -1)),
      written_(o.written_),
      sent_back_(o.sent_back_),
      keep_mode_(o.keep_mode_),
      done_(std::exchange(o.done_, true)) {}

AtomicFile::~AtomicFile() {
  if (done_) return;
  if (fd_ >= 0) ::close(fd_);
  ::unlink(tmp_.c_str());
}

// The error code comes in by value, so the close and unlink here cannot replace the reason being
// reported.
Status AtomicFile::give_up(const char* step, const std::filesystem::path& what, int e) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(tmp_.c_str());
  done_ = true;
  return sys_error(step, what, e);
}

Status AtomicFile::write(std::string_view data) {
  return write(std::span<const std::string_view>(&data, 1));
}

// The system may take fewer bytes than offered, so next and skip mark where to resume. With pieces
// of 3, 0 and 5 bytes and 4 written, left drops to 1 after the first, the empty one is passed, and
// skip becomes 1 inside the third.
Status AtomicFile::write(std::span<const std::string_view> pieces) {
  if (done_) return err(fmt::format("{} is no longer being written", path_.string()));
  constexpr size_t kBatch = IOV_MAX;
  iovec iov[kBatch];
  size_t next = 0;  // the first piece not yet in a batch
  size_t skip = 0;  // bytes of that piece already written
  while (next < pieces.size()) {
    size_t n = 0;
    for (size_t i = next; i < pieces.size() && n < kBatch; ++i) {
      size_t from = i == next ? skip : 0;
      // Empty pieces take no slot in the batch. When only such pieces remain, n stays 0 and the
      // loop ends.
      if (pieces[i].size() == from) continue;
      iov[n].iov_base = const_cast<char*>(pieces[i].data() + from);
      iov[n].iov_len = pieces[i].size() - from;
      ++n;
    }
    if (n == 0) break;
    ssize_t wrote = ::writev(fd_, iov, int(n));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write", tmp_, errno);
    }
    // No progress on a batch that has bytes would repeat forever, so it counts as an I/O error.
    if (wrote == 0) return give_up("cannot write", tmp_, EIO);
    written_ += size_t(wrote);
    // Past the pieces the system took whole, into the one it stopped in.
    size_t left = size_t(wrote);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return Status();
}

void AtomicFile::start_writeback() {
  if (done_ || written_ == sent_back_) return;
  // Only a hint: where it cannot be given, the commit's flush does it all.
  (void)::sync_file_range(fd_, off64_t(sent_back_), off64_t(written_ - sent_back_),
                          SYNC_FILE_RANGE_WRITE);
  sent_back_ = written_;
}

Status AtomicFile::commit() {
  if (done_) return err(fmt::format("{} is no longer being written", path_.string()));
  // Set before the rename, so the file never appears under its real name with the wrong mode.
  if (keep_mode_ && ::fchmod(fd_, mode_t(*keep_mode_)) != 0)
    return give_up("cannot set the mode of", tmp_, errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the real name on
  // a file with missing contents.
  if (::fsync(fd_) != 0) return give_up("cannot flush", tmp_, errno);
  int closed = ::close(fd_);
  // Cleared even when the close failed, so give_up does not close a number that another thread may
  // have been given since.
  fd_ = -1;
  if (closed != 0) return give_up("cannot close", tmp_, errno);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return give_up("cannot replace", path_, errno);
  done_ = true;
  // The new file is already in place here, so an error from this flush does not mean the old one
  // was kept.
  return sync_folder(path_.parent_path());
}

Status write_file_atomically(const std::filesystem::path& link, std::string_view data,
                             FileUse use) {
  Result<AtomicFile> f = AtomicFile::open(link, use);
  if (!f) return err(f.error());
  if (Status w = f->write(data); !w) return w;
  return f->commit();
}

Status sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the working directory.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sys_error("cannot open", folder, errno);
  int synced = ::fsync(fd);
  // Saved before the close, which may change errno.
  int e = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the file itself is on disk.
  if (synced != 0 && e != EINVAL && e != EROFS) return sys_error("cannot flush", folder, e);
  return Status();
}

namespace {

std::mutex& unreadable_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& unreadable_files() {
  static std::set<std::string> s;
  return s;
}

uint64_t system_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : uint64_t(ms);
}

// lstat does not follow links, so a link with a missing target still counts as taking up the name.
bool lexists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// The path is normalised as text, so /a/./b and /a/b are one entry; links are not resolved.
void mark_unreadable(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> g(unreadable_mutex());
  unreadable_files().insert(file.lexically_normal().string());
}

// The mutex is held across the rename, so two callers cannot both move the file. A failed rename
// leaves the mark in place, and the next call tries again.
Result<std::optional<std::filesystem::path>> move_unreadable_aside(
    const std::filesystem::path& file) {
  std::lock_guard<std::mutex> g(unreadable_mutex());
  auto it = unreadable_files().find(file.lexically_normal().string());
  if (it == unreadable_files().end()) return std::optional<std::filesystem::path>();
  if (!lexists(file)) {
    unreadable_files().erase(it);
    return std::optional<std::filesystem::path>();
  }
  std::string stem = fmt::format("{}.bad-{}", file.filename().string(), system_ms());
  std::filesystem::path aside = file.parent_path() / stem;
  // A rename would replace a file already there, so a free name is sought first:
  // settings.json.bad-1000, then settings.json.bad-1000-1, then -2.
  for (int n = 1; lexists(aside); ++n) aside = file.parent_path() / fmt::format("{}-{}", stem, n);
  if (::rename(file.c_str(), aside.c_str()) != 0) return err(std::strerror(errno));
  unreadable_files().erase(it);
  return std::optional<std::filesystem::path>(aside);
}

// Matches by name alone, so the temporary of a writer still open on path would go too; call it
// while none is.
size_t remove_stale_temporaries(const std::filesystem::path& path) {
  std::string prefix = path.filename().string() + kTempMark;
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec);
  if (ec) return 0;  // no folder: nothing was left
  size_t removed = 0;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code kind_ec;
    // is_regular_file follows links, hence the separate test that leaves links alone.
    if (!entry.is_regular_file(kind_ec) || entry.is_symlink(kind_ec)) continue;
    if (::unlink(entry.path().c_str()) == 0) {
      ++removed;
    } else {
      err_line("Tarvo: cannot remove the leftover {}: {}", entry.path().string(),
               std::strerror(errno));
    }
  }
  return removed;
}

}  // namespace tarvo
