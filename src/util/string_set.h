#pragma once
// A set of strings for the readers' checks over many keys or names: the bytes
// live in one buffer and the table is open-addressed, so a set of a hundred
// thousand short strings costs a few allocations, not one per string.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

class StringSet {
 public:
  // False when the string was there already.
  bool insert(std::string_view s) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    uint32_t h = hash(s);
    size_t i = find(s, h);
    if (slots_[i].used()) return false;
    slots_[i] = Slot{h, uint32_t(bytes_.size()), uint32_t(s.size())};
    bytes_.append(s);
    ++count_;
    return true;
  }

  bool contains(std::string_view s) const {
    return !slots_.empty() && slots_[find(s, hash(s))].used();
  }

  size_t size() const { return count_; }

 private:
  // Twelve bytes: the table stays small enough to sit in the caches.
  struct Slot {
    uint32_t hash = 0;
    uint32_t at = 0;
    uint32_t len = UINT32_MAX;  // unused
    bool used() const { return len != UINT32_MAX; }
  };

  static uint32_t hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return uint32_t(h ^ (h >> 32));
  }

  std::string_view at(const Slot& slot) const {
    return std::string_view(bytes_).substr(slot.at, slot.len);
  }

  // The slot holding s, or the empty one where it would go.
  size_t find(std::string_view s, uint32_t h) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used() || (slot.hash == h && at(slot) == s)) return i;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used()) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].used()) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::string bytes_;
  size_t count_ = 0;
};

}  // namespace tarvo
