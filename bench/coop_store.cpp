// The Coop's store under load: loading an index of 10,000 entries, saving one
// change at 10,000 entries, the list answer of a 6,000-entry queue, 200 due
// entries archived by smart clear and the broom, a start with them due, and
// the insights summary over 1,000,000 events. Each figure is printed beside a
// floor measured in the same run on the same bytes (reading them and checking
// their JSON syntax, or writing the same records out), and beside its goal.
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
#include "coop/lists.h"
#include "coop/outcomes.h"
#include "coop/snip_files.h"
#include "coop/strict_json.h"
#include "coop/sweeps.h"
#include "generated_coop.h"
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
  return bench::big_coop(coop, kEntries);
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

using bench::touch_files;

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

constexpr size_t kDue = 200;
// The sweeps' clock: every due entry is far past the smart-clear dial, none
// past a 30-day retention.
constexpr uint64_t kLater = 1'700'000'000'000ull + 86'400'000;

// A Coop as a user meets it at scale: 6,000 waiting (the first `due`
// delivered long ago), 3,000 archived, 1,000 trashed; every file present.
CoopData queue_coop(const fs::path& coop, size_t due) {
  CoopData d;
  for (size_t i = 0; i < kEntries; ++i) {
    CoopSnip s = bench::generated_snip(coop, i,
                                       i < 6000   ? SnipState::Waiting
                                       : i < 9000 ? SnipState::Archived
                                                  : SnipState::Trashed);
    s.outcome = i < due ? SnipOutcome::Delivered : SnipOutcome::Gathered;
    // Deleted a minute before the sweeps' clock: nothing expires.
    if (s.state == SnipState::Trashed) s.deleted_at_ms = kLater - 60'000;
    bench::file_snip(d, std::move(s));
  }
  return d;
}

void BM_CoopList6k(benchmark::State& state) {
  World w;
  w.app.state<CoopState>().lock()->data = queue_coop(w.coop, 0);
  for (auto _ : state) benchmark::DoNotOptimize(coop_list_json(w.app));
}

// The floor: the same records, already in order, written out.
void BM_CoopList6kFloor(benchmark::State& state) {
  World w;
  CoopData d = queue_coop(w.coop, 0);
  std::vector<CoopSnip> v(d.waiting.rbegin(), d.waiting.rend());
  for (auto _ : state) benchmark::DoNotOptimize(snips_json(v));
}

// What the hub reads after each change: the ids in order and the one
// record that changed since the version it holds.
void BM_CoopListAfterOneChange6k(benchmark::State& state) {
  World w;
  w.app.state<CoopState>().lock()->data = queue_coop(w.coop, 0);
  auto version_of = [](const std::string& answer) {
    return std::stoull(answer.substr(answer.find(':') + 1));
  };
  uint64_t version = version_of(coop_list_since_json(w.app, 0));
  u128 change = 0;
  size_t sent = 0;
  for (auto _ : state) {
    w.app.state<CoopState>().lock()->data.waiting.back().outcome_at_ms = ++change;
    std::string answer = coop_list_since_json(w.app, version);
    version = version_of(answer);
    sent = answer.size();
  }
  // Every id and one record: far less than the whole list.
  if (sent > 6000 * 40) std::abort();
}

// Puts the Coop back before each trial: the due entries waiting, their files in active.
void reset_due(World& w, const CoopData& d) {
  std::error_code ec;
  fs::remove_all(w.coop / "archive", ec);
  fs::create_directories(w.coop / "archive");
  for (size_t i = 0; i < kDue; ++i) {
    std::ofstream(*d.waiting[i].image_path).put('x');
    std::ofstream(*d.waiting[i].thumb_path).put('x');
  }
  w.app.state<CoopState>().lock()->data = d;
}

template <class Sweep>
void bulk_archive(benchmark::State& state, Sweep sweep) {
  World w;
  w.fake.clock.set_now_ms(kLater);
  CoopData d = queue_coop(w.coop, kDue);
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    reset_due(w, d);
    state.ResumeTiming();
    if (sweep(w.app) != kDue) std::abort();
  }
}

void BM_SmartClear200(benchmark::State& state) {
  bulk_archive(state, [](app::App& a) { return smart_clear_sweep(a, 600'000); });
}
void BM_Broom200(benchmark::State& state) {
  bulk_archive(state, [](app::App& a) { return coop_sweep(a); });
}

// A start: the load, then the start-up sweeps with 200 entries due.
void BM_StartWith200Due(benchmark::State& state) {
  World w;
  w.fake.clock.set_now_ms(kLater);
  CoopData d = queue_coop(w.coop, kDue);
  touch_files(d);
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    reset_due(w, d);
    if (!write_file_atomically(w.coop / "index.json", serialize_coop_index(d))) std::abort();
    state.ResumeTiming();
    load_coop_index(w.app);
    auto_incinerate(w.app);
    (void)retention_sweep(w.app, u128(30) * 86'400'000 * 1000);
    if (smart_clear_sweep(w.app, 600'000) != kDue) std::abort();
  }
}

// Its floor: the load alone.
void BM_StartWith200DueFloor(benchmark::State& state) {
  World w;
  CoopData d = queue_coop(w.coop, kDue);
  touch_files(d);
  if (!write_file_atomically(w.coop / "index.json", serialize_coop_index(d))) std::abort();
  QuietStdout quiet;
  for (auto _ : state) load_coop_index(w.app);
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
BENCHMARK(BM_CoopList6k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoopList6kFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoopListAfterOneChange6k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartClear200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Broom200)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartWith200Due)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartWith200DueFloor)->Unit(benchmark::kMillisecond)->Iterations(10);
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
    // A goal in ms, or (ratio_goal) a ratio to the floor.
    struct Row {
      const char* what;
      const char* name;
      double goal;
      bool ratio_goal = false;
      const char* floor_name = nullptr;  // when it is not the figure's own
    };
    const Row rows[] = {{"load index.json, 10,000 entries", "BM_LoadIndex10k", 25},
                        {"save one change, 10,000 entries", "BM_SaveOneChange10k", 15},
                        {"coop_list answer, 6,000 waiting", "BM_CoopList6k", 1.5, true},
                        {"coop_list read after one change", "BM_CoopListAfterOneChange6k", 1.5,
                         true, "BM_CoopList6kFloor"},
                        {"smart clear, 200 due, one save", "BM_SmartClear200", 100},
                        {"broom, 200 delivered, one save", "BM_Broom200", 100},
                        {"start: load + sweeps, 200 due", "BM_StartWith200Due", 125},
                        {"insights_summary, 1,000,000 events", "BM_Insights1M", 1.2, true}};
    std::fprintf(stdout, "\n%-38s %10s %10s %7s %10s\n", "figure", "ms", "floor ms", "ratio",
                 "goal");
    for (const Row& row : rows) {
      auto find = [&](const std::string& prefix) -> double {
        for (const auto& [n, v] : ms_)
          if (n.rfind(prefix, 0) == 0 && n.find("Floor", prefix.size()) == std::string::npos)
            return v;
        return -1;
      };
      double v = find(row.name);
      double floor = find(row.floor_name ? row.floor_name : std::string(row.name) + "Floor");
      double ratio = floor > 0 ? v / floor : 0.0;
      bool ok = row.ratio_goal ? floor > 0 && ratio <= row.goal : v <= row.goal;
      std::string goal = row.ratio_goal ? fmt::format("{:.1f}x floor", row.goal)
                                        : fmt::format("{:.0f} ms", row.goal);
      if (v < 0)
        std::fprintf(stdout, "%-38s %10s\n", row.what, "not run");
      else if (floor > 0)
        std::fprintf(stdout, "%-38s %10.2f %10.2f %7.2f %10s %s\n", row.what, v, floor, ratio,
                     goal.c_str(), ok ? "ok" : "OVER");
      else
        std::fprintf(stdout, "%-38s %10.2f %10s %7s %10s %s\n", row.what, v, "-", "-", goal.c_str(),
                     ok ? "ok" : "OVER");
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
