#include "coop/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "util/atomic_file.h"

namespace tarvo::coop {
namespace {

Status write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    p += n;
    left -= size_t(n);
  }
  return Status();
}

}  // namespace

ReadStatus read_file(const std::filesystem::path& p, std::string& out, Links links) {
  return read_file_at(AT_FDCWD, p, out, links);
}

ReadStatus read_file_at(int dir, const std::filesystem::path& name, std::string& out, Links links) {
  // Non-blocking, so a FIFO in a file's place fails at the check below
  // instead of stalling the read.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  int fd = ::openat(dir, name.c_str(), flags);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::NotRegular;
  }
  out.clear();
  // One byte more than the size, so that the read that finds the end needs
  // no second buffer.
  out.resize(size_t(st.st_size) + 1);
  size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(have + have / 2 + 65536);  // the file grew
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  out.resize(have);
  ::close(fd);
  return ReadStatus::Ok;
}

ReadStatus for_each_line_block(const std::filesystem::path& p,
                               const std::function<bool(std::string_view block)>& f) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::NotRegular;
  }
  constexpr size_t kBlock = 1 << 20;
  std::string buf(kBlock, '\0');
  size_t have = 0;  // bytes of a line still open at the front of buf
  while (true) {
    if (buf.size() - have < kBlock / 2) buf.resize(buf.size() * 2);  // a very long line
    ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    size_t end = have + size_t(n);
    size_t last_lf = std::string_view(buf.data(), end).rfind('\n');
    if (last_lf == std::string_view::npos) {
      have = end;
      continue;
    }
    if (!f(std::string_view(buf.data(), last_lf + 1))) {
      ::close(fd);
      return ReadStatus::Ok;
    }
    have = end - (last_lf + 1);
    std::memmove(buf.data(), buf.data() + last_lf + 1, have);
  }
  ::close(fd);
  if (have > 0) f(std::string_view(buf.data(), have));
  return ReadStatus::Ok;
}

Status write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::path folder = p.parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return err(fmt::format("cannot create {}: {}", p.string(), std::strerror(errno)));
  Status s = write_file_at(dir, p.filename(), bytes, p);
  ::close(dir);
  return s;
}

Status write_file_at(int dir, const std::filesystem::path& name, const std::string& bytes,
                     const std::filesystem::path& shown) {
  // Non-blocking, so a FIFO in the file's place is refused instead of
  // stalling the caller until a reader comes.
  int fd = ::openat(dir, name.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  // ENXIO: a FIFO without a reader.
  if (fd < 0 && errno != ENXIO)
    return err(fmt::format("cannot create {}: {}", shown.string(), std::strerror(errno)));
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return err(fmt::format("{} is not a regular file; left as it is", shown.string()));
  }
  Status s = write_all(fd, bytes);
  if (s && ::fsync(fd) != 0) s = err(std::strerror(errno));
  if (::close(fd) != 0 && s) s = err(std::strerror(errno));
  // Some file systems cannot flush a folder; the file itself is on disk.
  if (s && ::fsync(dir) != 0 && errno != EINVAL && errno != EROFS)
    s = err(fmt::format("cannot flush the folder of {}: {}", shown.string(), std::strerror(errno)));
  // A half-written file is no snip: nothing is left behind for it.
  if (!s) ::unlinkat(dir, name.c_str(), 0);
  return s;
}

}  // namespace tarvo::coop
