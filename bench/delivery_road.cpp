// The delivery road's latency on a real X server, for a 1920x1080 full-frame
// cut pasted into a GTK target. It starts its own Xvfb, window manager and
// target (tests/e2e/paste_target), so it needs only those programs installed:
//   build/bench/bench_delivery_road
//
// Measured, each beside its floor (the same pixels with no other work), every
// clock starting at the release:
//   the real road: release -> the target holding the image, through the
//     program's own delivery (focus check, waits, clipboard, Ctrl+V, the Coop
//     save), as a user's cut goes; floor: encoding the PNG.
//   its steps: release -> Ctrl+V sent (the cut's copy, the clipboard write
//     and the paste keys, without the fixed waits); floor: copying the frame.
//   release -> the target holding the image, with and without the Coop save
//     run right after the paste as the road does: whether the save delays it.
//   the Coop save (PNG and thumbnail); floor: the Coop's PNG encoding alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "capture/freeze_state.h"
#include "coop/coop_state.h"
#include "coop/enqueue.h"
#include "delivery/clipboard.h"
#include "delivery/deliver.h"
#include "delivery/focus_input.h"
#include "delivery/smart_aim.h"
#include "pen/pen_state.h"
#include "perch/session_state.h"
#include "platform/linux/backend.h"
#include "platform/linux/clipboard_png.h"
#include "settings/settings.h"
#include "util/png.h"

extern char** environ;

namespace {

using tarvo::platform::Image;

int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd = -1, int keep_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&fa, stdout_fd >= 0 ? stdout_fd : devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, keep_fd, keep_fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(devnull);
  return pid;
}

// One line from a pipe, waiting at most timeout_ms.
std::optional<std::string> read_line(int fd, std::string& buf, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return line;
    }
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf.append(chunk, size_t(n));
  }
}

struct Desktop {
  std::vector<pid_t> children;
  int target_out = -1;
  std::string buf;
  std::filesystem::path home;

  ~Desktop() {
    for (auto it = children.rbegin(); it != children.rend(); ++it) kill(*it, SIGTERM);
    for (pid_t p : children) waitpid(p, nullptr, 0);
    if (!home.empty()) std::filesystem::remove_all(home);
  }

  bool start(std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) return why = "no pipe", false;
    // -noreset: a client connecting as the last one leaves is not cut off.
    pid_t x = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0",
                     "1920x1080x24", "-nolisten", "tcp"},
                    -1, fds[1]);
    close(fds[1]);
    if (x < 0) return why = "Xvfb is not installed", false;
    children.push_back(x);
    std::string number;
    if (auto line = read_line(fds[0], number, 10000)) number = *line;
    close(fds[0]);
    if (number.empty()) return why = "Xvfb did not start", false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    if (pid_t wm = spawn({"openbox"}); wm > 0) children.push_back(wm);
    usleep(500000);

    char tmpl[] = "/tmp/tarvo-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return why = "no temporary folder", false;
    home = tmpl;
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // The target needs no accessibility bus, and must not start one.
    setenv("NO_AT_BRIDGE", "1", 1);

    int out[2];
    if (pipe(out) != 0) return why = "no pipe", false;
    pid_t t = spawn({TARVO_PASTE_TARGET}, out[1]);
    close(out[1]);
    if (t < 0) return why = "the paste target did not start", false;
    children.push_back(t);
    target_out = out[0];
    while (auto line = read_line(target_out, buf, 20000))
      if (line->rfind("READY", 0) == 0) return true;
    return why = "the paste target did not take the focus", false;
  }

  // The monotonic time at which the target reported the whole image.
  std::optional<int64_t> image_arrival(int timeout_ms = 5000) {
    while (auto line = read_line(target_out, buf, timeout_ms)) {
      if (line->rfind("IMAGE ", 0) != 0) continue;
      return std::stoll(line->substr(line->rfind(' ') + 1));
    }
    return std::nullopt;
  }
};

// A screen-like frame: flat panels, rows of glyph-like marks, a gradient.
Image frame(uint32_t seed) {
  Image img;
  img.width = 1920;
  img.height = 1080;
  img.rgba.resize(size_t(img.width) * img.height * 4);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
      uint32_t panel = (x / 300 + y / 200 + seed) % 3;
      uint8_t base = panel == 0 ? 240 : panel == 1 ? 200 : 40;
      p[0] = base;
      p[1] = base;
      p[2] = uint8_t(base + x * 10 / img.width);
      p[3] = 255;
      if (y % 20 < 12 && x % 7 < 3 && (x * 31 + y * 17 + seed) % 11 < 5) p[0] = p[1] = p[2] = 20;
    }
  return img;
}

Desktop* desk = nullptr;
tarvo::app::App* app = nullptr;
std::map<std::string, double> median_ms;

void record(benchmark::State& state, const char* name, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  double m = samples.empty() ? 0 : samples[samples.size() / 2];
  median_ms[name] = m;
  state.counters[std::string(name) + "_ms"] = m;
}

double seconds(int64_t us) {
  return double(us) / 1e6;
}

// release -> Ctrl+V sent: what the road does between them, less its waits:
// the crop's copy of the frame, the clipboard write (the cut is shared with
// it, as deliver_snip shares it) and the paste keys.
void BM_ReleaseToCtrlV(benchmark::State& state) {
  Image frozen = frame(1);
  std::vector<double> samples, crop, clip, keys;
  for (auto _ : state) {
    int64_t t0 = mono_us();
    auto cut = std::make_shared<const Image>(frozen);
    int64_t t1 = mono_us();
    bool on = tarvo::delivery::put_shared_image_on_clipboard(*app, cut);
    int64_t t2 = mono_us();
    bool pasted = tarvo::delivery::send_paste_keys(*app).ok();
    int64_t t3 = mono_us();
    if (!on || !pasted || !desk->image_arrival()) {
      state.SkipWithError("the paste did not arrive");
      break;
    }
    state.SetIterationTime(seconds(t3 - t0));
    samples.push_back((t3 - t0) / 1000.0);
    crop.push_back((t1 - t0) / 1000.0);
    clip.push_back((t2 - t1) / 1000.0);
    keys.push_back((t3 - t2) / 1000.0);
  }
  record(state, "release_to_ctrl_v", samples);
  record(state, "release_crop", crop);
  record(state, "release_clipboard", clip);
  record(state, "release_keys", keys);
}

void paste_to_target(benchmark::State& state, bool coop_save, const char* name) {
  std::vector<double> samples;
  uint32_t seed = 0;
  for (auto _ : state) {
    Image cut = frame(++seed);
    int64_t sent = mono_us();  // the release: everything after it counts
    if (!tarvo::delivery::put_image_on_clipboard(*app, cut)) {
      state.SkipWithError("the clipboard refused the image");
      break;
    }
    (void)tarvo::delivery::send_paste_keys(*app);
    if (coop_save) {
      // As the road does: the paste is served before the save starts.
      app->platform().clipboard->wait_served(150);
      (void)tarvo::coop::enqueue_snip(*app, cut, std::string("bench"), std::string("bench"),
                                      tarvo::coop::SnipOutcome::Delivered,
                                      tarvo::coop::CaptureMethod::Fast);
    }
    std::optional<int64_t> at = desk->image_arrival();
    if (!at) {
      state.SkipWithError("the paste did not arrive");
      break;
    }
    state.SetIterationTime(seconds(*at - sent));
    samples.push_back((*at - sent) / 1000.0);
  }
  record(state, name, samples);
}

void BM_CtrlVToTarget(benchmark::State& state) {
  paste_to_target(state, false, "ctrl_v_to_target");
}
void BM_CtrlVToTargetWithCoopSave(benchmark::State& state) {
  paste_to_target(state, true, "ctrl_v_to_target_with_coop_save");
}

// The road a user's cut takes, from the release to the target's last byte.
void BM_RealRoad(benchmark::State& state) {
  std::vector<double> samples;
  uint32_t seed = 100;
  auto* q = app->platform().windows;
  std::optional<tarvo::platform::WindowId> target = q ? q->foreground_window() : std::nullopt;
  if (!target) {
    state.SkipWithError("no target window in front");
    return;
  }
  for (auto _ : state) {
    Image cut = frame(++seed);
    int64_t released = mono_us();
    auto r = tarvo::delivery::deliver_snip(*app, std::move(cut), target, false,
                                           std::string("bench"), std::string("bench"), false, false,
                                           tarvo::coop::CaptureMethod::Fast);
    (void)r;
    std::optional<int64_t> at = desk->image_arrival();
    if (!at) {
      state.SkipWithError("the paste did not arrive");
      break;
    }
    state.SetIterationTime(seconds(*at - released));
    samples.push_back((*at - released) / 1000.0);
  }
  record(state, "real_road", samples);
}

void BM_CoopSave(benchmark::State& state) {
  Image cut = frame(7);
  std::vector<double> samples;
  for (auto _ : state) {
    int64_t t0 = mono_us();
    (void)tarvo::coop::enqueue_snip(*app, cut, std::string("bench"), std::string("bench"),
                                    tarvo::coop::SnipOutcome::Delivered,
                                    tarvo::coop::CaptureMethod::Fast);
    int64_t t1 = mono_us();
    state.SetIterationTime(seconds(t1 - t0));
    samples.push_back((t1 - t0) / 1000.0);
  }
  record(state, "coop_save", samples);
}

// Floors.
void BM_FloorFrameCopy(benchmark::State& state) {
  Image frozen = frame(1);
  std::vector<double> samples;
  for (auto _ : state) {
    int64_t t0 = mono_us();
    Image cut = frozen;
    benchmark::DoNotOptimize(cut.rgba.data());
    int64_t t1 = mono_us();
    state.SetIterationTime(seconds(t1 - t0));
    samples.push_back((t1 - t0) / 1000.0);
  }
  record(state, "floor_frame_copy", samples);
}

void BM_FloorClipboardPng(benchmark::State& state) {
  Image cut = frame(3);
  // Working memory kept between encodings, as the clipboard keeps it.
  tarvo::platform::linux_backend::PngScratch scratch;
  std::vector<double> samples;
  for (auto _ : state) {
    int64_t t0 = mono_us();
    auto png = tarvo::platform::linux_backend::encode_clipboard_png(cut, scratch);
    benchmark::DoNotOptimize(png);
    int64_t t1 = mono_us();
    state.SetIterationTime(seconds(t1 - t0));
    samples.push_back((t1 - t0) / 1000.0);
  }
  record(state, "floor_clipboard_png", samples);
}

void BM_FloorCoopPng(benchmark::State& state) {
  Image cut = frame(5);
  std::vector<double> samples;
  for (auto _ : state) {
    int64_t t0 = mono_us();
    auto png = tarvo::png::encode_rgba(cut);
    benchmark::DoNotOptimize(png);
    int64_t t1 = mono_us();
    state.SetIterationTime(seconds(t1 - t0));
    samples.push_back((t1 - t0) / 1000.0);
  }
  record(state, "floor_coop_png", samples);
}

BENCHMARK(BM_FloorFrameCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FloorClipboardPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FloorCoopPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReleaseToCtrlV)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CtrlVToTarget)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CtrlVToTargetWithCoopSave)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_RealRoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CoopSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void line(const char* what, const char* key, const char* floor_key, double goal_ms) {
  double v = median_ms[key], f = median_ms[floor_key];
  std::printf("%-44s %8.2f ms   floor %8.2f ms   ratio %5.2f", what, v, f, f > 0 ? v / f : 0.0);
  if (goal_ms > 0) std::printf("   goal <= %.0f ms: %s", goal_ms, v <= goal_ms ? "met" : "MISSED");
  std::printf("\n");
}

std::string load_average() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  char buf[128] = {};
  if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = 0;
  std::fclose(f);
  std::string s = buf;
  size_t third = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
  return s.substr(0, third);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Desktop d;
  std::string why;
  if (!d.start(why)) {
    std::fprintf(stderr, "bench_delivery_road skipped: %s\n", why.c_str());
    return 0;
  }
  desk = &d;
  auto backend = tarvo::platform::linux_backend::make_backend();
  tarvo::app::App a(backend->platform());
  tarvo::settings::register_settings_state(a, tarvo::settings::default_settings());
  a.manage<tarvo::coop::CoopState>({});
  // What the program's own road reads on its way.
  a.manage<tarvo::capture::FreezeState>({});
  a.manage<tarvo::capture::OriginWindow>({});
  a.manage<tarvo::pen::PenState>({});
  a.manage<tarvo::perch::SessionState>({});
  a.manage<tarvo::delivery::SmartAimCache>({});
  app = &a;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf(
      "\nDelivery road, 1920x1080 full-frame cut (medians; every clock starts at the "
      "release)\n");
  line("real road: release -> target holds the image", "real_road", "floor_clipboard_png", 0);
  line("release -> Ctrl+V sent (no fixed waits)", "release_to_ctrl_v", "floor_frame_copy", 10);
  std::printf("  of which: crop copy %.2f ms, clipboard write %.2f ms, paste keys %.2f ms\n",
              median_ms["release_crop"], median_ms["release_clipboard"], median_ms["release_keys"]);
  line("release -> target holds the image (no waits)", "ctrl_v_to_target", "floor_clipboard_png",
       30);
  line("the same, Coop save after the paste", "ctrl_v_to_target_with_coop_save",
       "floor_clipboard_png", 30);
  line("Coop save (PNG and thumbnail)", "coop_save", "floor_coop_png", 0);
  double slower = median_ms["ctrl_v_to_target_with_coop_save"] - median_ms["ctrl_v_to_target"];
  std::printf("the Coop save delays the paste by %.2f ms (goal: never)\n", slower);
  std::printf("load average: %s\n", load_average().c_str());
  return 0;
}
