/*
 * Parses accelerators into shortcuts, keeps a registry of them in memory and hands scripted key
 * events to one handler. The text methods go through parse(), which turns a key name into a number
 * from a table shared by the whole process, so equal text gives equal shortcuts in every instance.
 * Registration consults the scripted refusals and the registry, while delivery looks only at the
 * hold-off state and the handler.
 */
#include "platform/fake/fake_hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "platform/accelerator_text.h"

namespace tarvo::platform::fake {
namespace {

// Key codes of the fake: one number per keysym name, handed out on first use.
struct KeyCodes {
  std::mutex m;
  // The two maps mirror each other and change together under m. Entries are never removed, so a
  // code keeps its meaning for the life of the process.
  std::map<std::string, uint32_t> by_name;
  std::map<uint32_t, std::string> by_code;
};

KeyCodes& codes() {
  static KeyCodes k;
  return k;
}

uint32_t key_code(const std::string& name) {
  KeyCodes& k = codes();
  std::lock_guard<std::mutex> g(k.m);
  // The new code is worked out before the insertion, so the first name gets 1, the second gets 2,
  // and 0 is never handed out. A known name keeps the code it has.
  auto [it, inserted] = k.by_name.try_emplace(name, uint32_t(k.by_name.size() + 1));
  if (inserted) k.by_code[it->second] = name;
  return it->second;
}

// A code that was never handed out still gets a printable name, such as "key7" for 7, so a
// hand-made shortcut can be logged.
std::string key_name(uint32_t code) {
  KeyCodes& k = codes();
  std::lock_guard<std::mutex> g(k.m);
  auto it = k.by_code.find(code);
  return it == k.by_code.end() ? fmt::format("key{}", code) : it->second;
}

}  // namespace

Result<Shortcut> FakeHotkeys::parse(const std::string& accelerator) {
  auto parts = split_accelerator(accelerator);
  if (!parts) return Error{parts.error()};
  Shortcut s;
  s.mods = parts->mods;
  s.key = key_code(parts->keysym_name);
  s.id = shortcut_id(s.mods, s.key);
  return s;
}

// Modifiers come out in a fixed order whatever order they were typed in, so log entries can be
// compared as text.
std::string FakeHotkeys::describe(const Shortcut& s) {
  std::string out;
  if (s.mods & kModCtrl) out += "Ctrl+";
  if (s.mods & kModAlt) out += "Alt+";
  if (s.mods & kModShift) out += "Shift+";
  if (s.mods & kModSuper) out += "Super+";
  return out + key_name(s.key);
}

// Logged before the checks, so refused attempts count in the log too. The general failure is
// tested first, then ownership elsewhere, then a repeat, and that order decides which error a
// caller sees.
Status FakeHotkeys::register_shortcut(const Shortcut& s) {
  log_.add("hotkeys.register " + describe(s));
  std::lock_guard<std::mutex> g(m_);
  if (fail_all_) return err("the hotkey facility is out of order");
  if (elsewhere_.count({s.mods, s.key})) return err("another program has grabbed the combination");
  if (std::find(registered_.begin(), registered_.end(), s) != registered_.end())
    return err("the combination is already registered by Tarvo");
  registered_.push_back(s);
  return Status();
}

Status FakeHotkeys::unregister_shortcut(const Shortcut& s) {
  log_.add("hotkeys.unregister " + describe(s));
  std::lock_guard<std::mutex> g(m_);
  auto it = std::find(registered_.begin(), registered_.end(), s);
  if (it == registered_.end()) return err("the shortcut is not registered");
  registered_.erase(it);
  return Status();
}

void FakeHotkeys::set_handler(std::function<void(const Shortcut&, KeyEventState)> h) {
  std::lock_guard<std::mutex> g(m_);
  handler_ = std::move(h);
}

// Leaves the registry alone, so registrations survive and presses arrive again once the hold ends.
// Every call is logged, even one that changes nothing.
Status FakeHotkeys::hold_off(bool off) {
  log_.add(off ? "hotkeys.hold_off" : "hotkeys.take_up");
  std::lock_guard<std::mutex> g(m_);
  held_off_ = off;
  return Status();
}

bool FakeHotkeys::held_off() const {
  std::lock_guard<std::mutex> g(m_);
  return held_off_;
}

// Affects later registrations only; one already made stays. Text that does not parse is ignored
// without an error.
void FakeHotkeys::own_elsewhere(const std::string& accelerator) {
  auto s = parse(accelerator);
  std::lock_guard<std::mutex> g(m_);
  if (s) elsewhere_.insert({s->mods, s->key});
}

void FakeHotkeys::release_elsewhere(const std::string& accelerator) {
  auto s = parse(accelerator);
  std::lock_guard<std::mutex> g(m_);
  if (s) elsewhere_.erase({s->mods, s->key});
}

void FakeHotkeys::fail_all_registrations(bool on) {
  std::lock_guard<std::mutex> g(m_);
  fail_all_ = on;
}

bool FakeHotkeys::is_registered(const std::string& accelerator) {
  auto s = parse(accelerator);
  std::lock_guard<std::mutex> g(m_);
  return s && std::find(registered_.begin(), registered_.end(), *s) != registered_.end();
}

std::vector<Shortcut> FakeHotkeys::registered() const {
  std::lock_guard<std::mutex> g(m_);
  return registered_;
}

// Does not consult the registry: the handler gets whatever shortcut is passed in.
void FakeHotkeys::deliver(const Shortcut& s, KeyEventState state) {
  std::function<void(const Shortcut&, KeyEventState)> h;
  {
    std::lock_guard<std::mutex> g(m_);
    // Held off, the keys go to the window that has the focus.
    if (held_off_) return;
    // Copied so that it can be called after the lock is released; a handler that registers a
    // shortcut or replaces itself would otherwise deadlock.
    h = handler_;
  }
  if (h) h(s, state);
}

void FakeHotkeys::press(const std::string& accelerator) {
  auto s = parse(accelerator);
  if (s) deliver(*s, KeyEventState::Pressed);
}

void FakeHotkeys::release(const std::string& accelerator) {
  auto s = parse(accelerator);
  if (s) deliver(*s, KeyEventState::Released);
}

}  // namespace tarvo::platform::fake
