// The single-instance guard of the real backend, on real sockets: each test
// has a runtime folder of its own.
#include "platform/linux/single_instance.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>

namespace tarvo::platform::linux_backend {
namespace {

namespace fs = std::filesystem;
// These tests play both sides of the single-instance guard inside one process. One SingleInstance
// acquires the id and listens, then another acquires the same id as a later launch would and hands
// over its arguments, working folder and startup id. The listener's callback queues each hand-over
// in a Received, which the test waits on before it looks inside. The runtime folder reaches the
// guard only through the environment, which the whole process shares, so it must be set before
// acquire is called.
constexpr const char* kId = "com.tarvo.desktop";

class SingleInstanceTest : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    std::random_device rd;
    // Two random draws keep concurrent runs out of each other's folders.
    dir = fs::temp_directory_path() / fmt::format("tarvo-si-{}-{}", rd(), rd());
    fs::create_directories(dir);
    // create_directories leaves the mode to the umask, so 0700 is set outright; a folder open to
    // other users would send the guard to its fallback.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// What a listener has been handed, kept for the test (the program posts it
// to a main thread that may be busy).
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::deque<HandOver> hands;
  void add(HandOver h) {
    // The listener may call from a thread other than the test's, so the queue changes only under
    // the lock.
    std::lock_guard<std::mutex> g(m);
    hands.push_back(std::move(h));
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> g(m);
    // The condition is checked before the first wait, so a hand-over that came early is not
    // missed. After five seconds without n of them the result is false, and more than n also
    // counts as success.
    return cv.wait_for(g, std::chrono::seconds(5), [&] { return hands.size() >= n; });
  }
};

TEST_F(SingleInstanceTest, AnAbstractNameTakenByAnyoneDoesNotStopTheStart) {
  // The name the guard once used: any local user could bind it first.
  std::string lock_path = (dir / (std::string(kId) + ".lock")).string();
  std::string name = fmt::format("tarvo-{:016x}", std::hash<std::string>{}(lock_path));
  int squatter = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The first byte of sun_path stays zero, which on Linux puts the name in the abstract namespace;
  // the name itself starts at the second byte.
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  // An abstract name is as long as the address length says, with no terminator. "tarvo-" and 16
  // hex digits make 22 bytes, so the length is 2 + 1 + 22 = 25; passing sizeof a would bind a
  // different name padded with zeros.
  auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(squatter, 1), 0);

  SingleInstance first;
  std::string error;
  EXPECT_EQ(first.acquire(kId, {"tarvo"}, "/", &error), SingleInstance::Outcome::First) << error;
  // The socket is a file in the user's own folder.
  struct stat st {};
  // lstat does not follow links, so a symlink to a socket would fail the next check.
  ASSERT_EQ(::lstat(first.socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(fs::path(first.socket_path()).parent_path(), dir);
  ::close(squatter);
}

// Connects to the listener and says nothing.
int silent_peer(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must fit in sun_path with its terminating zero. The caller owns the descriptor
  // returned and closes it.
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST_F(SingleInstanceTest, ARuntimeFolderNotOursFallsBackToAPrivateFolderOfOurOwn) {
  struct Case {
    const char* name;
    // Runs once the loop reaches its case, not when the table is built, so each case spoils a
    // folder that is still in order.
    std::function<void()> spoil;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"open to others", [&] { fs::permissions(dir, fs::perms::all, fs::perm_options::replace); },
       fmt::format("the runtime folder {} is open to other users (mode 777)", dir.string())},
      {"another user's", [&] { ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); },
       fmt::format("the runtime folder {} belongs to another user", dir.string())},
  };
  // This stands before the loop, so without root neither case runs.
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder another user's takes root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A sibling of the runtime folder, not a child, so spoiling that folder leaves the fallback's
    // parent alone.
    fs::path cache = dir.string() + "-cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    c.spoil();
    ::testing::internal::CaptureStderr();
    std::string error;
    {
      SingleInstance first;
      ASSERT_EQ(first.acquire(kId, {"tarvo"}, "/", &error), SingleInstance::Outcome::First)
          << error;
      fs::path own = cache / "tarvo-runtime";
      EXPECT_EQ(fs::path(first.socket_path()).parent_path(), own);
      struct stat st {};
      ASSERT_EQ(::lstat(own.c_str(), &st), 0);
      // The mask drops the file-type bits and leaves the permissions, which must be the owner's
      // alone.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      Received got;
      ASSERT_TRUE(first.listen([&](HandOver h) { got.add(std::move(h)); }));
      // A later launch in the same session finds the same folder.
      SingleInstance later;
      EXPECT_EQ(later.acquire(kId, {"x"}, "/", &error), SingleInstance::Outcome::HandedOver)
          << error;
      EXPECT_TRUE(got.wait_for(1));
    }
    std::string said = ::testing::internal::GetCapturedStderr();
    // For the first case this looks for "Tarvo: the runtime folder D is open to other users (mode
    // 777); using D-cache/tarvo-runtime instead", where D is the test's folder. A search rather
    // than a comparison allows other output around it.
    EXPECT_NE(said.find(fmt::format("Tarvo: {}; using {} instead", c.why,
                                    (cache / "tarvo-runtime").string())),
              std::string::npos)
        << said;
    ::unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    fs::remove_all(cache, ec);
    // Owner and mode are both put back, so the next case meets only its own fault and the teardown
    // finds the folder as it was made.
    ASSERT_EQ(::chown(dir.c_str(), ::getuid(), ::getgid()), 0);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
}

TEST_F(SingleInstanceTest, SilentConnectionsDoNotHoldUpALaterLaunch) {
  SingleInstance first;
  std::string error;
  ASSERT_EQ(first.acquire(kId, {"tarvo"}, "/", &error), SingleInstance::Outcome::First) << error;
  Received got;
  ASSERT_TRUE(first.listen([&](HandOver h) { got.add(std::move(h)); }));
  // Five connections that never say a word, each kept open.
  std::vector<int> quiet;
  // They connect before the later launch, so a listener that waited for each peer to speak before
  // serving the next would be stuck on them.
  for (int i = 0; i < 5; ++i) quiet.push_back(silent_peer(first.socket_path()));
  SingleInstance later;
  EXPECT_EQ(later.acquire(kId, {"tarvo", "--later"}, "/", &error),
            SingleInstance::Outcome::HandedOver)
      << error;
  // The wait has to be fatal on failure, because the next line indexes the queue.
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.hands[0].args, (std::vector<std::string>{"tarvo", "--later"}));
  for (int fd : quiet) ::close(fd);
}

TEST_F(SingleInstanceTest, ABusyFirstInstanceStillAcknowledgesLaterLaunches) {
  SingleInstance first;
  std::string error;
  ASSERT_EQ(first.acquire(kId, {"tarvo"}, "/", &error), SingleInstance::Outcome::First) << error;
  Received got;
  // Nothing takes the hand-overs off the queue: the main thread is busy.
  ASSERT_TRUE(first.listen([&](HandOver h) { got.add(std::move(h)); }));
  // The second comes from a launcher, with its startup id.
  for (int i = 0; i < 2; ++i) {
    SingleInstance later;
    std::vector<std::string> args = {"tarvo", fmt::format("--launch={}", i)};
    // Only the second launch passes a startup id, so the checks below show both that it travels
    // and that its absence arrives as an empty string.
    EXPECT_EQ(later.acquire(kId, args, "/some/where", &error, i == 1 ? "panel-7_TIME4242" : ""),
              SingleInstance::Outcome::HandedOver)
        << error;
  }
  ASSERT_TRUE(got.wait_for(2));
  EXPECT_EQ(got.hands[0].args, (std::vector<std::string>{"tarvo", "--launch=0"}));
  EXPECT_EQ(got.hands[1].cwd, "/some/where");
  EXPECT_EQ(got.hands[0].startup_id, "");
  EXPECT_EQ(got.hands[1].startup_id, "panel-7_TIME4242");
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedRunIsReplacedAndRemovedAtTheEnd) {
  fs::path sock = dir / (std::string(kId) + ".sock");
  std::string path;
  {
    SingleInstance crashed;
    std::string error;
    ASSERT_EQ(crashed.acquire(kId, {}, "/", &error), SingleInstance::Outcome::First) << error;
    // Kept because the object is gone after this block, and the stale socket must sit at exactly
    // the same path.
    path = crashed.socket_path();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));  // a clean end removes it
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the file, and closing the descriptor does not remove it. A plain bind to that
  // path would now fail as already in use, so the next instance has to clear it first.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(stale);  // a crash leaves the file behind

  SingleInstance next;
  std::string error;
  ASSERT_EQ(next.acquire(kId, {}, "/", &error), SingleInstance::Outcome::First) << error;
  Received got;
  ASSERT_TRUE(next.listen([&](HandOver h) { got.add(std::move(h)); }));
  SingleInstance later;
  EXPECT_EQ(later.acquire(kId, {"x"}, "/", &error), SingleInstance::Outcome::HandedOver) << error;
  // A delivered hand-over shows that the file at the path now belongs to a live listener, not to
  // the stale socket.
  EXPECT_TRUE(got.wait_for(1));
}

}  // namespace
}  // namespace tarvo::platform::linux_backend
