// The Coop's store under load: loading an index of 10,000 entries, saving one
// change at 10,000 entries, and the insights summary over 1,000,000 events.
// Each figure is printed beside a floor measured in the same run on the same
// bytes: reading them and checking their JSON syntax, with no work on them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "app/insights_summary.h"
#include "coop/events.h"
#include "coop/file_io.h"
#include "coop/index_file.h"
#include "coop/outcomes.h"
#include "coop/snip_files.h"
#include "coop/strict_json.h"
#include "perch/session_state.h"
#include "platform/fake/fake_host.h"
#include "util/atomic_file.h"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::coop;

namespace {

constexpr size_t kEntries = 10'000;
constexpr size_t kEvents = 1'000'000;

struct Scratch {
  fs::path root;
  Scratch() {
    std::random_device rd;
    root = fs::temp_directory_path() / fmt::format("tarvo-bench-{}-{}", rd(), rd());
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

struct World {
  Scratch scratch;
  platform::fake::FakePlatform fake{scratch.root.string()};
  app::App app{fake.platform()};
  fs::path coop;
  World() {
    app.manage<CoopState>(CoopState{});
    app.manage<perch::SessionState>(perch::SessionState{});
    coop = *coop_dirs(app);
  }
};

CoopData big_coop(const fs::path& coop) {
  CoopData d;
  for (size_t i = 0; i < kEntries; ++i) {
    CoopSnip s;
    s.id = fmt::format("{}-{}", 1'700'000'000'000ull + i, i);
    SnipState st = i % 3 == 0   ? SnipState::Waiting
                   : i % 3 == 1 ? SnipState::Archived
                                : SnipState::Trashed;
    s.state = st;
    fs::path folder = coop / std::string(state_folder(st));
    s.image_path = (folder / (s.id + ".png")).string();
    s.thumb_path = (folder / (s.id + ".thumb.png")).string();
    s.source = "code";
    s.target = "slack";
    s.timestamp_ms = 1'700'000'000'000ull + i;
    s.outcome = SnipOutcome(i % 4);
    s.method = CaptureMethod(i % 5);
    if (st == SnipState::Trashed) s.deleted_at_ms = s.timestamp_ms + 1;
    if (st == SnipState::Waiting)
      d.waiting.push_back(s);
    else if (st == SnipState::Archived)
      d.archived.push_back(s);
    else
      d.trashed.push_back(s);
  }
  return d;
}

// The floor: the same bytes read and checked for JSON syntax, nothing built.
void read_and_check(const fs::path& p) {
  std::string text;
  if (read_file(p, text) != ReadStatus::Ok) std::abort();
  coop::json::Reader r(text);
  r.skip_value();
  r.end();
  benchmark::DoNotOptimize(text.data());
}

void read_and_check_lines(const fs::path& p) {
  size_t n = 0;
  auto st = for_each_line_block(p, [&](std::string_view block) {
    size_t pos = 0;
    while (pos < block.size()) {
      size_t nl = block.find('\n', pos);
      if (nl == std::string_view::npos) nl = block.size();
      coop::json::Reader r(block.substr(pos, nl - pos));
      r.skip_value();
      r.end();
      ++n;
      pos = nl + 1;
    }
    return true;
  });
  if (st != ReadStatus::Ok) std::abort();
  benchmark::DoNotOptimize(n);
}

// The load prints a line each time; keep it out of the report.
struct QuietStdout {
  int saved;
  QuietStdout() {
    std::fflush(stdout);
    saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
};

// Every entry's files exist, as they do in a healthy Coop.
void touch_files(const CoopData& d) {
  auto touch = [](const auto& list) {
    for (const CoopSnip& s : list) {
      std::ofstream(*s.image_path).put('x');
      std::ofstream(*s.thumb_path).put('x');
    }
  };
  touch(d.waiting);
  touch(d.archived);
  touch(d.trashed);
}

void BM_LoadIndex10k(benchmark::State& state) {
  World w;
  CoopData d = big_coop(w.coop);
  touch_files(d);
  std::string text = serialize_coop_index(d);
  if (!write_file_atomically(w.coop / "index.json", text)) std::abort();
  QuietStdout quiet;
  for (auto _ : state) load_coop_index(w.app);
}

void BM_LoadIndex10kFloor(benchmark::State& state) {
  World w;
  std::string text = serialize_coop_index(big_coop(w.coop));
  if (!write_file_atomically(w.coop / "index.json", text)) std::abort();
  for (auto _ : state) read_and_check(w.coop / "index.json");
}

void BM_SaveOneChange10k(benchmark::State& state) {
  World w;
  w.app.state<CoopState>().lock()->data = big_coop(w.coop);
  for (auto _ : state) {
    // One outcome change, saved under the lock as every operation does.
    auto g = w.app.state<CoopState>().lock();
    g->data.waiting.front().outcome_at_ms = u128(state.iterations());
    save_coop_index(w.coop, g->data);
  }
}

void BM_SaveOneChange10kFloor(benchmark::State& state) {
  World w;
  std::string text = serialize_coop_index(big_coop(w.coop));
  for (auto _ : state) {
    if (!write_file_atomically(w.coop / "index.json", text)) std::abort();
  }
}

fs::path write_event_log(World& w) {
  fs::path dir = *insights_dir(w.app);
  fs::create_directories(dir);
  std::string text;
  text.reserve(kEvents * 80);
  int64_t today = local_day_number(now_ms(w.app));
  for (size_t i = 0; i < kEvents; ++i) {
    CaptureEvent e{1'700'000'000'000ull + i, today - int64_t(i % 400), CaptureMethod(i % 5),
                   SnipOutcome(i % 4)};
    text += capture_event_json(e);
    text += '\n';
  }
  if (!write_file_atomically(dir / "events.jsonl", text)) std::abort();
  return dir / "events.jsonl";
}

void BM_Insights1M(benchmark::State& state) {
  World w;
  write_event_log(w);
  for (auto _ : state) benchmark::DoNotOptimize(app::insights_summary(w.app));
}

void BM_Insights1MFloor(benchmark::State& state) {
  World w;
  fs::path log = write_event_log(w);
  for (auto _ : state) read_and_check_lines(log);
}

}  // namespace

BENCHMARK(BM_LoadIndex10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadIndex10kFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneChange10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneChange10kFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insights1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Insights1MFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints each figure beside its floor and its goal.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Row {
      const char* what;
      const char* name;
      double goal;
    };
    const Row rows[] = {{"load index.json, 10,000 entries", "BM_LoadIndex10k", 100},
                        {"save one change, 10,000 entries", "BM_SaveOneChange10k", 30},
                        {"insights_summary, 1,000,000 events", "BM_Insights1M", 300}};
    std::fprintf(stdout, "\n%-38s %10s %10s %7s %8s\n", "figure", "ms", "floor ms", "ratio",
                 "goal ms");
    for (const Row& row : rows) {
      auto find = [&](const std::string& prefix) -> double {
        for (const auto& [n, v] : ms_)
          if (n.rfind(prefix, 0) == 0 && n.find("Floor", prefix.size()) == std::string::npos)
            return v;
        return -1;
      };
      double v = find(row.name);
      double floor = find(std::string(row.name) + "Floor");
      std::fprintf(stdout, "%-38s %10.2f %10.2f %7.2f %8.0f %s\n", row.what, v, floor,
                   floor > 0 ? v / floor : 0.0, row.goal, v <= row.goal ? "ok" : "OVER");
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> ms_;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
