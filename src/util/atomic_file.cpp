#include "util/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarvo {
namespace {

Error sys_error(const char* step, const std::filesystem::path& p, int e) {
  return err(fmt::format("{} {}: {}", step, p.string(), std::strerror(e)));
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path tmp = path;
  tmp += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return sys_error("cannot create", tmp, errno);

  auto give_up = [&](const char* step, const std::filesystem::path& what, int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return sys_error(step, what, e);
  };

  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write", tmp, errno);
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0) return give_up("cannot flush", tmp, errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up("cannot close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up("cannot replace", path, errno);
  return Status();
}

}  // namespace tarvo
