/*
 * Reads the system clocks and runs delayed or repeating callbacks, each on its own detached
 * thread, so nothing here can cancel or join one.
 */
#include "platform/linux/real_clock.h"

#include <chrono>
#include <thread>

#include "util/log.h"

namespace tarvo::platform::linux_backend {

uint64_t RealClock::now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Monotonic: intervals survive a wall-clock change, but values cannot be compared with now_ms().
uint64_t RealClock::steady_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::sleep_ms(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

void start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    // The callers return void, so this line is the only sign that the callback will never run.
    err_line("Tarvo: a timer thread could not start, its work is skipped: {}", e.what());
  }
}

}  // namespace

void RealClock::after(uint64_t ms, std::function<void()> f) {
  start_detached([ms, f = std::move(f)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    f();
  });
}

void RealClock::every(uint64_t period_ms, std::function<bool()> tick) {
  start_detached([period_ms, tick = std::move(tick)] {
    // The wait follows each tick: a 1000 ms period with 200 ms ticks starts them about 1200 ms
    // apart, until one returns false.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    } while (tick());
  });
}

}  // namespace tarvo::platform::linux_backend
