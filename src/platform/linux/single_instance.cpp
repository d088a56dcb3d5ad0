#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "util/log.h"

namespace tarvo::platform::linux_backend {
namespace {

// A later launch gives the running instance this long to acknowledge; the
// listener thread answers on receipt, so only a stopped process runs it out.
constexpr int kAckTimeoutMs = 3000;
// How long the listener waits for a hand-over's text once connected.
constexpr int kReadTimeoutMs = 1000;
constexpr size_t kMaxHandOver = 1 << 20;

bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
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

// The folder holds the socket another launch trusts: it must be ours and
// closed to everyone else, or another user could put a socket of theirs there.
Status check_private_dir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return err(fmt::format("cannot use the runtime folder {}: {}", dir, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return err(fmt::format("the runtime folder {} is not a folder", dir));
  if (st.st_uid != getuid())
    return err(fmt::format("the runtime folder {} belongs to another user", dir));
  if ((st.st_mode & 077) != 0)
    return err(fmt::format("the runtime folder {} is open to other users (mode {:o})", dir,
                           st.st_mode & 0777));
  return Status();
}

// Makes the folder (and its missing parents) closed to others.
Status make_private_dir(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return err(fmt::format("cannot create the folder {}: {}", part, std::strerror(errno)));
  }
  return Status();
}

// Where the lock and socket go when the runtime folder cannot be used: a
// folder in the user's own cache, which no other user can make first.
Result<std::string> fallback_dir() {
  std::string base;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c != nullptr && *c == '/') {
    base = c;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    base = std::string(h) + "/.cache";
  } else {
    return err("neither XDG_CACHE_HOME nor HOME names a folder");
  }
  std::string dir = base + "/tarvo-runtime";
  if (Status s = make_private_dir(dir); !s) return err(s.error());
  if (Status s = check_private_dir(dir); !s) return err(s.error());
  return dir;
}

}  // namespace

Result<std::string> runtime_dir() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  Status s;
  if (r != nullptr && *r != '\0') {
    dir = r;
  } else {
    dir = fmt::format("/tmp/tarvo-{}", getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      s = err(fmt::format("cannot create the runtime folder {}: {}", dir, std::strerror(errno)));
  }
  if (s) s = check_private_dir(dir);
  if (s) return dir;
  // Someone else's folder, or one open to others, is never ours to trust:
  // another user may have made it first.
  Result<std::string> own = fallback_dir();
  if (!own) return err(fmt::format("{}; and no folder of our own: {}", s.error(), own.error()));
  err_line("Tarvo: {}; using {} instead", s.error(), *own);
  return own;
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Still under the lock: no later instance has bound a socket of its own.
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SingleInstance::Outcome SingleInstance::acquire(const std::string& identifier,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd, std::string* error,
                                                const std::string& startup_id) {
  Result<std::string> dir = runtime_dir();
  if (!dir) {
    *error = dir.error();
    return Outcome::Failed;
  }
  std::string lock_path = *dir + "/" + identifier + ".lock";
  std::string sock_path = *dir + "/" + identifier + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (sock_path.size() >= sizeof addr.sun_path) {
    *error = fmt::format("the socket path {} is too long", sock_path);
    return Outcome::Failed;
  }
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sock_path.size() + 1);

  lock_fd_ = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    *error = fmt::format("cannot open {}: {}", lock_path, std::strerror(errno));
    return Outcome::Failed;
  }

  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // The lock holder owns the socket's name: what is there was left by a run
    // that ended without removing it.
    if (::unlink(sock_path.c_str()) != 0 && errno != ENOENT) {
      *error =
          fmt::format("cannot remove the stale socket {}: {}", sock_path, std::strerror(errno));
      return Outcome::Failed;
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      *error = fmt::format("cannot listen for later launches: {}", std::strerror(errno));
      return Outcome::Failed;
    }
    socket_path_ = sock_path;
    return Outcome::First;
  }
  if (errno != EWOULDBLOCK) {
    *error = fmt::format("cannot lock {}: {}", lock_path, std::strerror(errno));
    return Outcome::Failed;
  }

  ::close(lock_fd_);
  lock_fd_ = -1;
  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  if (!startup_id.empty()) msg["startup_id"] = startup_id;
  std::string payload = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The running instance may still be starting: it holds the lock before it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = fmt::format("cannot reach the running instance: {}", std::strerror(errno));
      return Outcome::Failed;
    }
    set_timeout(fd, kAckTimeoutMs);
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

Status SingleInstance::listen(std::function<void(HandOver)> on_hand_over) {
  if (listen_fd_ < 0) return err("this instance does not hold the socket");
  if (thread_.joinable()) return err("already listening for later launches");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0)
    return err(fmt::format("cannot create the listener's eventfd: {}", std::strerror(errno)));
  on_hand_over_ = std::move(on_hand_over);
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error& e) {
    return err(fmt::format("cannot start the listener thread: {}", e.what()));
  }
  return Status();
}

namespace {

// A later launch being read. Each has its own deadline, so a peer that
// connects and says nothing holds up no other.
struct Peer {
  int fd;
  std::string body;
  std::chrono::steady_clock::time_point deadline;
};

// At most this many launches are read at once; more are refused until one
// ends.
constexpr size_t kMaxPeers = 32;

}  // namespace

void SingleInstance::serve() {
  std::vector<Peer> peers;
  auto drop = [&](size_t i) {
    ::close(peers[i].fd);
    peers.erase(peers.begin() + long(i));
  };
  while (true) {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    auto now = std::chrono::steady_clock::now();
    int wait_ms = -1;
    for (const Peer& p : peers) {
      fds.push_back({p.fd, POLLIN, 0});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count();
      int ms = int(std::max<long long>(0, left));
      wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
    }
    int n = ::poll(fds.data(), nfds_t(fds.size()), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_line("Tarvo: stopped listening for later launches: {}", std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) break;
    // Peers first, newest last: the indices of fds follow peers.
    now = std::chrono::steady_clock::now();
    for (size_t i = peers.size(); i-- > 0;) {
      short ev = fds[2 + i].revents;
      if (ev == 0) {
        if (now >= peers[i].deadline) drop(i);  // said nothing in time
        continue;
      }
      char buf[4096];
      ssize_t got = ::read(peers[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got > 0) {
        peers[i].body.append(buf, size_t(got));
        if (peers[i].body.size() > kMaxHandOver) drop(i);
        continue;
      }
      if (got < 0) {
        drop(i);
        continue;
      }
      // The launch has said all it has: answer and pass it on.
      HandOver hand = parse_hand_over(peers[i].body);
      write_all(peers[i].fd, "ok");
      drop(i);
      if (on_hand_over_) on_hand_over_(std::move(hand));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      if (!same_user(fd) || peers.size() >= kMaxPeers) {
        ::close(fd);
        continue;
      }
      peers.push_back({fd, {}, now + std::chrono::milliseconds(kReadTimeoutMs)});
    }
  }
  for (const Peer& p : peers) ::close(p.fd);
}

bool SingleInstance::same_user(int fd) {
  // The folder is the user's own; the peer check stays for a socket reached
  // some other way (a descriptor passed on, a bind mount).
  ucred cred{};
  socklen_t cl = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0 && cred.uid == getuid();
}

HandOver SingleInstance::parse_hand_over(const std::string& body) {
  HandOver h;
  try {
    auto j = nlohmann::json::parse(body);
    h.args = j.at("args").get<std::vector<std::string>>();
    h.cwd = j.at("cwd").get<std::string>();
    if (auto id = j.find("startup_id"); id != j.end() && id->is_string())
      h.startup_id = id->get<std::string>();
  } catch (const nlohmann::json::exception&) {
    // An unreadable hand-over still means "a later launch happened".
    h = HandOver{};
  }
  return h;
}

}  // namespace tarvo::platform::linux_backend
