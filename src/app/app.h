#pragma once
// The application handle: the platform services and the registry of managed
// states. Each managed state is one value behind one lock, registered once and
// reached by its type.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "util/locked.h"
#include "util/log.h"

namespace tarvo::app {

class App {
 public:
  explicit App(platform::Platform p) : platform_(p) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Platform& platform() { return platform_; }
  platform::Host& host() { return platform::need(platform_.host, "host"); }
  platform::Clock& clock() { return platform::need(platform_.clock, "clock"); }

  // Registers a managed state. Answers false, and changes nothing, when a
  // state of that type is already registered.
  template <class T>
  bool manage(T initial) {
    std::lock_guard<std::mutex> g(registry_mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return false;
    it->second = std::make_shared<Locked<T>>(std::move(initial));
    order_.push_back(short_name<T>());
    return true;
  }

  // The managed state of type T. Asking for one never registered is fatal.
  template <class T>
  Locked<T>& state() {
    std::shared_ptr<void> p;
    {
      std::lock_guard<std::mutex> g(registry_mutex_);
      auto it = states_.find(std::type_index(typeid(T)));
      if (it != states_.end()) p = it->second;
    }
    if (!p) fatal(fmt::format("Tarvo: state not managed: {}", short_name<T>()));
    return *static_cast<Locked<T>*>(p.get());
  }

  template <class T>
  bool has_state() {
    std::lock_guard<std::mutex> g(registry_mutex_);
    return states_.count(std::type_index(typeid(T))) != 0;
  }

  // Type names in registration order.
  std::vector<std::string> state_order() {
    std::lock_guard<std::mutex> g(registry_mutex_);
    return order_;
  }

 private:
  template <class T>
  static std::string short_name() {
    return T::kStateName;
  }

  platform::Platform platform_;
  std::mutex registry_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> order_;
};

}  // namespace tarvo::app
