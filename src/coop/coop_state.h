#pragma once
// The Coop's records: every snip the program keeps, in three lists behind the
// CoopState lock.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::coop {

// Coop times are milliseconds in 128 bits, the width index.json stores.
using u128 = unsigned __int128;

std::string u128_to_string(u128 v);
void append_u128(std::string& out, u128 v);

enum class SnipKind { Image, Text };
enum class SnipState { Waiting, Archived, Trashed };
enum class SnipOutcome { Delivered, Unconfirmed, Undeliverable, Gathered };
enum class CaptureMethod { Fast, Session, Fullscreen, Window, Text };

// The stored lower-case words, in enumeration order.
template <class E>
struct EnumWords;
template <>
struct EnumWords<SnipKind> {
  static constexpr std::array<std::string_view, 2> words{"image", "text"};
};
template <>
struct EnumWords<SnipState> {
  static constexpr std::array<std::string_view, 3> words{"waiting", "archived", "trashed"};
};
template <>
struct EnumWords<SnipOutcome> {
  static constexpr std::array<std::string_view, 4> words{"delivered", "unconfirmed",
                                                         "undeliverable", "gathered"};
};
template <>
struct EnumWords<CaptureMethod> {
  static constexpr std::array<std::string_view, 5> words{"fast", "session", "fullscreen", "window",
                                                         "text"};
};

template <class E>
constexpr std::string_view word_of(E v) {
  return EnumWords<E>::words[static_cast<size_t>(v)];
}

// Exact, case-sensitive.
template <class E>
constexpr std::optional<E> enum_from_word(std::string_view w) {
  for (size_t i = 0; i < EnumWords<E>::words.size(); ++i)
    if (EnumWords<E>::words[i] == w) return static_cast<E>(i);
  return std::nullopt;
}

// A record's text as the index last wrote it, beside the fingerprint of the
// fields it was written from: a save copies the text of every record whose
// fields still match instead of writing it anew. It is not part of the
// record: copies share it, and records compare equal whatever they hold.
struct SnipFingerprint {
  uint64_t a = 0;
  uint64_t b = 0;
  bool operator==(const SnipFingerprint&) const = default;
};

struct SnipTextCache {
  struct Text {
    SnipFingerprint fingerprint;
    std::string pretty;
  };
  // Written by a save, which holds the CoopState lock like every reader.
  mutable std::shared_ptr<const Text> text;
  bool operator==(const SnipTextCache&) const { return true; }
};

struct CoopSnip {
  std::string id;
  SnipKind kind = SnipKind::Image;
  std::optional<std::string> image_path;
  std::optional<std::string> thumb_path;
  std::optional<std::string> text_path;
  std::optional<std::string> text_preview;
  std::optional<uint32_t> char_count;
  std::optional<std::string> source;
  std::optional<std::string> target;
  u128 timestamp_ms = 0;
  std::optional<u128> outcome_at_ms;
  SnipState state = SnipState::Waiting;
  std::optional<u128> deleted_at_ms;
  SnipOutcome outcome = SnipOutcome::Undeliverable;
  CaptureMethod method = CaptureMethod::Fast;
  std::optional<std::string> variant;
  std::optional<std::string> pair_id;
  SnipTextCache written;

  bool operator==(const CoopSnip&) const = default;
};

// How many times the index was written from this data; not part of it.
struct SaveCount {
  mutable uint64_t written = 0;
  bool operator==(const SaveCount&) const { return true; }
};

struct CoopData {
  std::deque<CoopSnip> waiting;  // oldest arrival at the front
  std::vector<CoopSnip> archived;
  std::vector<CoopSnip> trashed;
  SaveCount saves;

  bool operator==(const CoopData&) const = default;
};

// What the host last told a page of a long list: each record's revision, the
// list version at which it last changed, and the read that last saw it. A
// page names the version it holds and is sent the records changed after it.
struct ListMarks {
  struct Held {
    SnipFingerprint revision;
    uint64_t changed_at = 0;
    uint64_t seen_in = 0;
  };
  uint64_t version = 0;
  uint64_t reads = 0;
  std::unordered_map<std::string, Held> held;
};

struct CoopState {
  static constexpr const char* kStateName = "CoopState";
  CoopData data;
  ListMarks coop_marks;
  ListMarks postmark_marks;
  bool badge_due = false;  // the taskbar badge's redraw is already on its way
};

// The subfolder that holds the files of entries in a state.
constexpr std::string_view state_folder(SnipState s) {
  switch (s) {
    case SnipState::Waiting:
      return "active";
    case SnipState::Archived:
      return "archive";
    case SnipState::Trashed:
      return "trash";
  }
  return "active";
}

// Entries of `waiting` not yet delivered: the number the tray, hub and perch show.
uint64_t waiting_count(const CoopData& d);

}  // namespace tarvo::coop
