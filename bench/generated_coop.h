// The Coop the benches load and sweep: generated entries whose files sit
// where a healthy Coop keeps them.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "coop/coop_state.h"

namespace tarvo::bench {

inline constexpr uint64_t kFirstStampMs = 1'700'000'000'000ull;

// Entry i in `state`, its files under that state's folder of `coop`.
inline coop::CoopSnip generated_snip(const std::filesystem::path& coop, size_t i,
                                     coop::SnipState state) {
  coop::CoopSnip s;
  s.id = fmt::format("{}-{}", kFirstStampMs + i, i);
  s.state = state;
  std::filesystem::path folder = coop / std::string(coop::state_folder(state));
  s.image_path = (folder / (s.id + ".png")).string();
  s.thumb_path = (folder / (s.id + ".thumb.png")).string();
  s.source = "code";
  s.target = "slack";
  s.timestamp_ms = kFirstStampMs + i;
  return s;
}

inline void file_snip(coop::CoopData& d, coop::CoopSnip s) {
  (s.state == coop::SnipState::Waiting    ? d.waiting.emplace_back(std::move(s))
   : s.state == coop::SnipState::Archived ? d.archived.emplace_back(std::move(s))
                                          : d.trashed.emplace_back(std::move(s)));
}

// `n` entries spread over the three states, outcomes and capture methods.
inline coop::CoopData big_coop(const std::filesystem::path& coop, size_t n) {
  coop::CoopData d;
  for (size_t i = 0; i < n; ++i) {
    coop::CoopSnip s = generated_snip(coop, i, coop::SnipState(i % 3));
    s.outcome = coop::SnipOutcome(i % 4);
    s.method = coop::CaptureMethod(i % 5);
    if (s.state == coop::SnipState::Trashed) s.deleted_at_ms = s.timestamp_ms + 1;
    file_snip(d, std::move(s));
  }
  return d;
}

// Every entry's files exist, as they do in a healthy Coop.
inline void touch_files(const coop::CoopData& d) {
  auto touch = [](const auto& list) {
    for (const coop::CoopSnip& s : list) {
      std::ofstream(*s.image_path).put('x');
      std::ofstream(*s.thumb_path).put('x');
    }
  };
  touch(d.waiting);
  touch(d.archived);
  touch(d.trashed);
}

}  // namespace tarvo::bench
