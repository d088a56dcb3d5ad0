#pragma once
// One running instance per user session: a lock file in $XDG_RUNTIME_DIR plus
// an abstract Unix socket through which a later launch hands over.
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform::linux_backend {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Outcome { First, HandedOver, Failed };

  ~SingleInstance();
  Outcome acquire(const std::string& identifier, const std::vector<std::string>& args,
                  const std::string& cwd, std::string* error);
  int listen_fd() const { return listen_fd_; }
  // Takes one pending hand-over; nothing when the peer is not this user or
  // sent nothing readable.
  std::optional<HandOver> accept_one();

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

// Where the lock lives; the socket name is derived from it, so separate
// runtime folders (tests) never meet.
std::string runtime_dir();

}  // namespace tarvo::platform::linux_backend
