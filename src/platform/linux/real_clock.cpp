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

uint64_t RealClock::steady_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::sleep_ms(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void RealClock::after(uint64_t ms, std::function<void()> f) {
  try {
    std::thread([ms, f = std::move(f)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      f();
    }).detach();
  } catch (const std::system_error& e) {
    fatal(fmt::format("Tarvo: failed to start a timer thread: {}", e.what()));
  }
}

}  // namespace tarvo::platform::linux_backend
