#pragma once
// Managed state: long-lived objects registered once by their type and looked up by it.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tembrel::shell {

class StateRegistry {
 public:
  // Registers `value` under T. Returns false (and drops `value`) when a T is already registered,
  // so an object once handed out is never replaced.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return entries_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The registered T, or null when none is registered (yet).
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  bool is_managed() const {
    return try_state<T>() != nullptr;
  }

  // Drops every registered object, outside the lock: their destructors may look up others.
  // Registered objects often hold the application handle that owns this registry, so the owner
  // calls this at its end to break that cycle.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    {
      std::lock_guard lock(mu_);
      dropped.swap(entries_);
    }
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace tembrel::shell
