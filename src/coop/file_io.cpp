#include "coop/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

ReadStatus read_file(const std::filesystem::path& p, std::string& out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::Failed;
  }
  out.clear();
  out.resize(size_t(st.st_size));
  size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(have + 65536);  // the file may have grown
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

Status write_file(const std::filesystem::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(std::strerror(errno));
  Status s = write_all(fd, bytes);
  if (::close(fd) != 0 && s) s = err(std::strerror(errno));
  return s;
}

}  // namespace tarvo::coop
