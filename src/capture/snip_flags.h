#pragma once
// The process-wide flags of the capture road. Every change is one atomic
// exchange or increment, so whoever wins an exchange owns the transition.
#include <atomic>
#include <cstdint>

namespace tarvo::capture {

struct SnipFlags {
  std::atomic<bool> snipping{false};          // a snip (or the pen editor) holds the screen
  std::atomic<uint64_t> generation{0};        // moves at every snip start, pen edit and note
  std::atomic<bool> freeze_capturing{false};  // the snip start is capturing the monitor
  std::atomic<bool> esc_bailed{false};        // the Esc watcher saw Esc; consumed by exchange
  std::atomic<bool> overlay_shown{false};     // the snip surface is on screen
  std::atomic<uint64_t> flight{0};            // moves at every courier flight and every park
  std::atomic<bool> courier_out{false};       // the overlay is on screen for the courier
  // The overlay's page has painted nothing since its picture was last
  // cleared: the next clear has nothing to renew.
  std::atomic<bool> picture_blank{false};
  // The hook's gesture the snip on screen began with (its serial).
  std::atomic<uint64_t> gesture{0};
};

SnipFlags& snip_flags();

// Back to the values at process start.
void reset_snip_flags();

}  // namespace tarvo::capture
