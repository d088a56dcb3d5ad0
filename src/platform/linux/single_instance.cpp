#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include <fmt/format.h>

namespace tarvo::platform::linux_backend {
namespace {

sockaddr_un socket_address(const std::string& lock_path, socklen_t* len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string name = fmt::format("tarvo-{:016x}", std::hash<std::string>{}(lock_path));
  // Abstract namespace: a leading NUL, no file on disk.
  a.sun_path[0] = '\0';
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string read_all(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void set_timeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string runtime_dir() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  if (r != nullptr && *r != '\0') return r;
  return fmt::format("/tmp/tarvo-{}", getuid());
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Outcome SingleInstance::acquire(const std::string& identifier,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd, std::string* error) {
  std::string dir = runtime_dir();
  ::mkdir(dir.c_str(), 0700);
  std::string lock_path = dir + "/" + identifier + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    *error = fmt::format("cannot open {}: {}", lock_path, std::strerror(errno));
    return Outcome::Failed;
  }
  socklen_t len = 0;
  sockaddr_un addr = socket_address(lock_path, &len);

  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      *error = fmt::format("cannot listen for later launches: {}", std::strerror(errno));
      return Outcome::Failed;
    }
    return Outcome::First;
  }
  if (errno != EWOULDBLOCK) {
    *error = fmt::format("cannot lock {}: {}", lock_path, std::strerror(errno));
    return Outcome::Failed;
  }

  ::close(lock_fd_);
  lock_fd_ = -1;
  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  std::string payload = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The running instance may still be starting: it holds the lock before it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = fmt::format("cannot reach the running instance: {}", std::strerror(errno));
      return Outcome::Failed;
    }
    set_timeout(fd, 3000);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      bool sent = write_all(fd, payload);
      ::shutdown(fd, SHUT_WR);
      std::string ack = sent ? read_all(fd, 16) : "";
      ::close(fd);
      if (ack == "ok") return Outcome::HandedOver;
      *error = "the running instance did not acknowledge the hand-over";
      return Outcome::Failed;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "the running instance does not answer";
      return Outcome::Failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<HandOver> SingleInstance::accept_one() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Anyone on the machine can reach an abstract socket: only this user may hand over.
  ucred cred{};
  socklen_t cl = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  set_timeout(fd, 1000);
  std::string body = read_all(fd, 1 << 20);
  std::optional<HandOver> out;
  try {
    auto j = nlohmann::json::parse(body);
    HandOver h;
    h.args = j.at("args").get<std::vector<std::string>>();
    h.cwd = j.at("cwd").get<std::string>();
    out = std::move(h);
  } catch (const nlohmann::json::exception&) {
    // An unreadable hand-over still means "a later launch happened".
    out = HandOver{};
  }
  write_all(fd, "ok");
  ::close(fd);
  return out;
}

}  // namespace tarvo::platform::linux_backend
