/*
 * Creates a chain of folders one mkdir at a time, and opens a folder by stepping down from
 * descriptor to descriptor. Failures come back as error texts with the path.
 */
#include "util/private_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo {

Status make_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path at;
  for (const std::filesystem::path& part : path.lexically_normal()) {
    at /= part;
    if (part == "/" || part.empty()) continue;
    // EEXIST also comes back for a plain file, so the stat after the loop checks that the end of
    // the path is a folder.
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return err(fmt::format("cannot create {}: {}", at.string(), std::strerror(errno)));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return err(fmt::format("cannot look at {}: {}", path.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return err(fmt::format("{} is not a folder", path.string()));
  return Status();
}

Result<int> open_dir_no_links(const std::filesystem::path& base, const std::filesystem::path& rel) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(fmt::format("cannot open {}: {}", base.string(), std::strerror(errno)));
  std::filesystem::path at = base;
  for (const std::filesystem::path& part : rel.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    at /= part;
    // Normalising has already folded "a/../b" into "b", so only a leading ".." is refused here.
    int next = part == ".."
                   ? -1
                   : ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is kept before close, which may overwrite it.
    int e = part == ".." ? EINVAL : errno;
    ::close(fd);
    if (next < 0) {
      struct stat st {};
      // With O_DIRECTORY a link can fail as ENOTDIR instead of ELOOP; lstat only picks the
      // message.
      if (e == ELOOP || (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        return err(fmt::format("{} is a link, not a folder", at.string()));
      return err(fmt::format("cannot open {}: {}", at.string(), std::strerror(e)));
    }
    fd = next;
  }
  return fd;
}

}  // namespace tarvo
