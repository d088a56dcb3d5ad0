// Reading index.json: the whole start-up load of a 10,000-entry Coop and the
// parse alone, each beside a floor from the same run on the same bytes (read
// and checked for JSON syntax, nothing built); and documents of unknown keys
// at two sizes, whose times must grow with the size, not with its square.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "coop/file_io.h"
#include "coop/index_file.h"
#include "coop/snip_files.h"
#include "coop/strict_json.h"
#include "generated_coop.h"
#include "platform/fake/fake_host.h"
#include "trials.h"
#include "util/atomic_file.h"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::coop;

namespace {

constexpr size_t kEntries = 10'000;
// An odd count, so the median is the time of a real trial, with as many trials at or below it as
// at or above.
constexpr int kTrials = 15;

// Median and worst of every trial, in milliseconds.
struct Figure {
  double median = 0, worst = 0;
};

Figure time_it(const std::function<void()>& f) {
  std::vector<double> ms = bench::timed_trials(kTrials, f);
  // timed_trials hands the times back in ascending order, so with 15 trials index 7 is the median
  // and the last element the slowest.
  return {ms[ms.size() / 2], ms.back()};
}

// Builds one object with n distinct keys after "waiting": n = 2 gives {"waiting":
// [],"k0":0,"k1":0}.
std::string unknown_keys(size_t n) {
  std::string t = "{\"waiting\": []";
  for (size_t i = 0; i < n; ++i) t += fmt::format(",\"k{}\":0", i);
  return t + "}";
}

void floor_check(const std::string& text) {
  coop::json::Reader r(text);
  r.skip_value();
  r.end();
}

}  // namespace

int main() {
  // A random suffix keeps two runs from sharing a scratch directory.
  std::random_device rd;
  fs::path scratch = fs::temp_directory_path() / fmt::format("tarvo-index-bench-{}", rd());
  fs::create_directories(scratch);
  {
    // The enclosing block ends the fake platform and the app before the scratch directory they
    // were given is removed.
    platform::fake::FakePlatform fake{scratch.string()};
    app::App app{fake.platform()};
    app.manage<CoopState>(CoopState{});
    fs::path coop = *coop_dirs(app);
    CoopData d = bench::big_coop(coop, kEntries);
    bench::touch_files(d);
    std::string text = serialize_coop_index(d);
    if (!write_file_atomically(coop / "index.json", text)) return 1;

    Figure floor = time_it([&] {
      std::string t;
      // A failed read ends the program, so that no figure is printed for work that was not done.
      if (read_file(coop / "index.json", t) != ReadStatus::Ok) std::abort();
      floor_check(t);
    });
    Figure parse = time_it([&] {
      if (!parse_coop_index(text)) std::abort();
    });
    // Empties stdio's buffer while descriptor 1 is still the real output; after the dup2 it would
    // go to /dev/null.
    std::fflush(stdout);
    int saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    Figure load = time_it([&] { load_coop_index(app); });
    // Flushed before descriptor 1 is restored, so that text the load left in the buffer is
    // discarded and does not turn up among the results.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);

    // Built outside the timed functions, so that only the parsing is measured.
    std::string k80 = unknown_keys(80'000), k160 = unknown_keys(160'000);
    std::string ten_mb = unknown_keys(700'000);
    Figure f80 = time_it([&] { (void)parse_coop_index(k80); });
    Figure f160 = time_it([&] { (void)parse_coop_index(k160); });
    Figure f160floor = time_it([&] { floor_check(k160); });
    Figure f10mb = time_it([&] { (void)parse_coop_index(ten_mb); });

    std::printf("index.json of %zu entries: %.1f MB; %d trials each, median (worst)\n", kEntries,
                double(text.size()) / 1e6, kTrials);
    std::printf("%-44s %9s %9s %9s\n", "figure", "ms", "worst", "goal ms");
    auto row = [](const char* name, Figure f, const char* goal) {
      std::printf("%-44s %9.2f %9.2f %9s\n", name, f.median, f.worst, goal);
    };
    row("load at start-up, 10,000 entries", load, "25");
    row("  parse alone", parse, "");
    row("  floor: read + syntax check", floor, "");
    row("80,000 unknown keys", f80, "");
    row("160,000 unknown keys", f160, "");
    row("  floor: syntax check", f160floor, "");
    // Twice the keys take about twice the time if the parse is linear, about four times if it is
    // quadratic.
    std::printf("%-44s %9.2f\n", "  160k / 80k (linear: about 2)", f160.median / f80.median);
    // The size in the label is taken from the string itself: 700,000 keys make 8,288,905 bytes,
    // shown as 8.3 MB.
    row(fmt::format("unknown keys, {:.1f} MB", double(ten_mb.size()) / 1e6).c_str(), f10mb, "1000");
  }
  // With an error_code, remove_all reports failure without throwing, so a failed clean-up does not
  // change the exit status.
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
