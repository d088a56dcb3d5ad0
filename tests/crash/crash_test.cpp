// Crash safety of index.json and settings.json: a child process makes Coop
// and settings changes one after another and reports each one over a pipe
// once its call has returned; the parent kills it with SIGKILL at a random
// moment, checks the files, and starts the next child on the same folder.
//
// After every kill both files must parse, and every reported change must be
// in them. The change that was under way at the kill may or may not be.
//
// TARVO_CRASH_CHANGES sets the number of changes (default 1000),
// TARVO_CRASH_SEED the random seed (default: from the clock, printed).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "coop/coop_state.h"
#include "coop/enqueue.h"
#include "coop/index_file.h"
#include "coop/outcomes.h"
#include "delivery/destinations.h"
#include "perch/session_state.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_window_queries.h"
#include "settings/setting_commands.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Change k does one of three things; all are pure functions of k, so a
// child started at any k continues the same sequence.
enum class Kind { Minutes, Destination, Text, Archive };

Kind kind_of(uint64_t k) {
  switch (k % 4) {
    case 0: return Kind::Minutes;
    case 1: return Kind::Text;
    case 2: return Kind::Destination;
    default: return Kind::Archive;
  }
}
uint64_t minutes_of(uint64_t k) { return 1 + k % 1440; }
std::string destination_of(uint64_t k) { return "app" + std::to_string(k) + ".exe"; }
std::string text_of(uint64_t k) { return "change-" + std::to_string(k); }
// Archive change k archives the text that change k - 2 enqueued.
uint64_t archived_text_of(uint64_t k) { return k - 2; }

uint64_t real_ms() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

void report(int fd, uint64_t k) {
  std::string line = std::to_string(k) + "\n";
  if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) _exit(3);
}

std::optional<std::string> id_with_text(const coop::CoopData& d, const std::string& text) {
  for (const coop::CoopSnip& s : d.waiting)
    if (s.text_preview == text) return s.id;
  return std::nullopt;
}

bool has_text(const coop::CoopData& d, const std::string& text) {
  if (id_with_text(d, text)) return true;
  for (const coop::CoopSnip& s : d.archived)
    if (s.text_preview == text) return true;
  return false;
}

// The child: the program's own load and change paths on the fake platform,
// with the real file system under `folder`.
[[noreturn]] void run_child(const std::string& folder, uint64_t first, uint64_t last, int fd) {
  platform::fake::FakePlatform fake{folder};
  platform::fake::FakeWindowQueries windows{fake.log};
  fake.clock.set_now_ms(real_ms());
  app::App app{fake.platform()};
  app.platform().windows = &windows;
  app.manage(perch::SessionState{});
  app.manage(coop::CoopState{});
  settings::register_settings_state(app, settings::load_settings(app));
  coop::load_coop_index(app);
  for (uint64_t k = first; k <= last; ++k) {
    fake.clock.set_now_ms(real_ms());
    switch (kind_of(k)) {
      case Kind::Minutes:
        settings::set_smart_clear_minutes(app, minutes_of(k));
        break;
      case Kind::Destination:
        if (!delivery::set_destination(app, destination_of(k), "always")) _exit(4);
        break;
      case Kind::Text: {
        // Already there when it landed before the last kill but was not reported.
        const bool there = has_text(app.state<coop::CoopState>().lock()->data, text_of(k));
        if (!there && !coop::enqueue_text(app, text_of(k), std::nullopt)) _exit(5);
        break;
      }
      case Kind::Archive: {
        // A restart after the archive landed but before its report finds
        // nothing left to archive: that change is already done.
        auto id = id_with_text(app.state<coop::CoopState>().lock()->data,
                               text_of(archived_text_of(k)));
        if (id && !coop::coop_archive(app, *id)) _exit(6);
        break;
      }
    }
    report(fd, k);
  }
  _exit(0);
}

// The child's reports, one number a line, read with a deadline so that a
// child that hangs fails the test instead of holding it up.
class Reports {
 public:
  explicit Reports(int fd) : fd_(fd) {}
  ~Reports() { ::close(fd_); }
  // The next report; nothing at the end of the pipe or past the deadline.
  std::optional<uint64_t> next(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        uint64_t k = std::strtoull(buf_.substr(0, nl).c_str(), nullptr, 10);
        buf_.erase(0, nl + 1);
        return k;
      }
      if (ended_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, int(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0)
        ended_ = true;
      else
        buf_.append(chunk, size_t(n));
    }
  }
  bool ended() const { return ended_; }

 private:
  int fd_;
  std::string buf_;
  bool ended_ = false;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint64_t env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(CrashSafety, KilledChangesLeaveBothFilesWholeAndEveryReportedChangeIn) {
  const uint64_t total = env_or("TARVO_CRASH_CHANGES", 1000);
  const uint64_t seed = env_or("TARVO_CRASH_SEED", real_ms());
  std::printf("crash test: %llu changes, seed %llu (TARVO_CRASH_SEED repeats a run)\n",
              (unsigned long long)total, (unsigned long long)seed);
  std::mt19937_64 rng(seed);
  testing::TempDir dir;
  const fs::path data = dir.path() / "local" / "com.tarvo.desktop";
  const fs::path index = data / "Coop" / "index.json";
  const fs::path settings_file = data / "settings.json";
  const std::string child_log = (dir.path() / "child.log").string();

  uint64_t done = 0;  // every change up to here was reported
  size_t kills = 0, mid_write_kills = 0;
  const auto started = std::chrono::steady_clock::now();
  while (done < total) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(p[0]);
      // The program's own lines would bury the test's: they go to a log that
      // a failure shows.
      if (std::freopen(child_log.c_str(), "a", stdout) == nullptr) _exit(2);
      if (std::freopen(child_log.c_str(), "a", stderr) == nullptr) _exit(2);
      run_child(dir.str(), done + 1, total, p[1]);
    }
    ::close(p[1]);

    // Kill after a random number of reports and a random delay: most land
    // in the middle of a change (most of a change is its file writes).
    const uint64_t wait_reports = std::uniform_int_distribution<uint64_t>(0, 12)(rng);
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, 3000)(rng));
    Reports in(p[0]);
    uint64_t seen = 0;
    bool stuck = false;
    while (seen < wait_reports) {
      std::optional<uint64_t> k = in.next(std::chrono::seconds(30));
      if (!k) {
        stuck = !in.ended();
        break;
      }
      done = *k;
      ++seen;
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(stuck) << "no report from the child for 30 s after change " << done;
    // Reports written before the kill are still in the pipe.
    while (std::optional<uint64_t> k = in.next(std::chrono::seconds(5))) done = *k;
    if (WIFEXITED(status)) {
      std::string log = slurp(child_log);
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed a change after change " << done
                                        << "; its last lines:\n"
                                        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    } else {
      ++kills;
    }
    // A temporary file left beside one of them: this kill cut a write short.
    for (const fs::path& folder : {data, index.parent_path()}) {
      if (!fs::exists(folder)) continue;
      bool cut = false;
      for (const auto& e : fs::directory_iterator(folder))
        cut |= e.path().filename().string().find(".json.tmp-") != std::string::npos;
      if (cut) {
        ++mid_write_kills;
        break;
      }
    }

    // Both files parse, and nothing was moved aside as unreadable. Each
    // exists from the first reported change that writes it.
    if (done >= 1) {
      ASSERT_TRUE(fs::exists(index)) << "index.json missing after change " << done;
    }
    if (done >= 2) {
      ASSERT_TRUE(fs::exists(settings_file)) << "settings.json missing after change " << done;
    }
    Result<coop::CoopData> d = coop::CoopData{};
    if (fs::exists(index)) d = coop::parse_coop_index(slurp(index));
    ASSERT_TRUE(d) << "index.json after kill " << kills << ": " << d.error();
    Result<settings::Settings> s = settings::default_settings();
    if (fs::exists(settings_file)) s = settings::parse_settings(slurp(settings_file));
    ASSERT_TRUE(s) << "settings.json after kill " << kills << ": " << s.error();
    if (fs::exists(index.parent_path())) {
      for (const auto& e : fs::directory_iterator(index.parent_path())) {
        ASSERT_EQ(e.path().filename().string().rfind("index.json.bad", 0), std::string::npos)
            << e.path();
      }
    }

    // Every reported change is in; the one under way (done + 1) may be too.
    std::map<std::string, const coop::CoopSnip*> by_text;
    for (const auto* list : {&d->archived, &d->trashed})
      for (const coop::CoopSnip& x : *list) by_text[x.text_preview.value_or("")] = &x;
    std::set<std::string> waiting_texts;
    for (const coop::CoopSnip& x : d->waiting) waiting_texts.insert(x.text_preview.value_or(""));
    uint64_t last_minutes = 0;
    for (uint64_t k = 1; k <= done; ++k) {
      switch (kind_of(k)) {
        case Kind::Minutes:
          last_minutes = k;
          break;
        case Kind::Destination:
          ASSERT_EQ(s->destinations.count(destination_of(k)), 1u)
              << "destination of change " << k << " lost after kill " << kills;
          break;
        case Kind::Text: {
          bool archived_later = k + 2 <= done;
          if (archived_later) {
            ASSERT_TRUE(by_text.count(text_of(k)))
                << "archived text of change " << k << " lost after kill " << kills;
          } else {
            ASSERT_TRUE(waiting_texts.count(text_of(k)) || by_text.count(text_of(k)))
                << "text of change " << k << " lost after kill " << kills;
          }
          break;
        }
        case Kind::Archive:
          ASSERT_FALSE(waiting_texts.count(text_of(archived_text_of(k))))
              << "archive of change " << k << " undone after kill " << kills;
          break;
      }
    }
    if (last_minutes > 0) {
      uint64_t next = last_minutes + 4;  // the next minutes change
      ASSERT_TRUE(s->smart_clear_minutes == minutes_of(last_minutes) ||
                  (next == done + 1 && s->smart_clear_minutes == minutes_of(next)))
          << "smart_clear_minutes " << s->smart_clear_minutes << " after change " << done;
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "crash test: %llu changes, %zu kills (%zu in the middle of a file write), every reported "
      "change kept, %.1f s\n",
      (unsigned long long)done, kills, mid_write_kills, secs);
  EXPECT_GT(kills, 10u) << "too few kills to mean anything";
}

}  // namespace
}  // namespace tarvo
