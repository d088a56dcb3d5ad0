#pragma once
// One running instance per user session: a lock file plus a Unix socket file
// in $XDG_RUNTIME_DIR, the user's own 0700 folder, so no other user can take
// the socket's name first (an abstract socket name is open to anyone). A
// later launch hands its arguments over through the socket; the first
// instance's listener thread acknowledges at once and passes the hand-over
// on, so a busy main thread never makes a later launch fail.
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/result.h"

namespace tarvo::platform::linux_backend {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  // The startup-notification id the launcher gave the later launch (its
  // DESKTOP_STARTUP_ID), empty without one.
  std::string startup_id;
};

class SingleInstance {
 public:
  enum class Outcome { First, HandedOver, Failed };

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops the listener and removes the socket file.
  ~SingleInstance();

  Outcome acquire(const std::string& identifier, const std::vector<std::string>& args,
                  const std::string& cwd, std::string* error, const std::string& startup_id = "");
  // After First: a thread takes each later launch of this user, acknowledges
  // it and hands it to on_hand_over on that thread (post it from there).
  // Peers of another user, and hand-overs that cannot be read, are dropped
  // unanswered.
  Status listen(std::function<void(HandOver)> on_hand_over);
  const std::string& socket_path() const { return socket_path_; }

 private:
  void serve();
  static bool same_user(int fd);
  static HandOver parse_hand_over(const std::string& body);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::string socket_path_;
  std::function<void(HandOver)> on_hand_over_;
  std::thread thread_;
};

// The folder of the lock and socket: $XDG_RUNTIME_DIR, else a 0700 folder of
// ours under /tmp. One that is not the user's own, closed to others, is
// passed over for a 0700 folder in the user's cache, with a line on standard
// error.
Result<std::string> runtime_dir();

}  // namespace tarvo::platform::linux_backend
