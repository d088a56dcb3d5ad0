#pragma once
// Timing a step of a benchmark: every trial kept, so that none is dropped.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace tarvo::bench {

// Every trial of f in milliseconds, sorted.
inline std::vector<double> timed_trials(int n, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

}  // namespace tarvo::bench
