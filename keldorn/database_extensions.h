// The registry of in-memory objects that every SQL connection of one database shares:
// a map from a text key to a shared object of any type, under one lock. Nothing in it
// reaches the database file. A stored object is never changed through the registry;
// a change stores a new object under the key, so a reader holding the old one keeps a
// consistent value. Objects that carry their own lock (a work queue) may change behind
// it.
//
// Every access goes through a Locked view, which holds the registry's lock for as long
// as it lives, so a caller takes the lock once for a sequence of steps. A typed lookup
// of an object of another type answers none.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace keldorn {

class DatabaseExtensions {
  struct Entry {
    std::shared_ptr<const void> object;
    std::type_index type = typeid(void);
  };

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  using Map = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;

 public:
  // An untyped object with its type identity.
  struct Found {
    std::shared_ptr<const void> object;
    std::type_index type = typeid(void);
  };

  class Locked {
   public:
    explicit Locked(DatabaseExtensions& registry) : guard_(registry.lock_), map_(registry.map_) {}

    std::optional<Found> find(std::string_view key) const {
      auto it = map_.find(key);
      if (it == map_.end()) return std::nullopt;
      return Found{it->second.object, it->second.type};
    }

    // The object under `key` when it is a T, else none.
    template <class T>
    std::shared_ptr<const T> get(std::string_view key) const {
      auto it = map_.find(key);
      if (it == map_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
      return std::static_pointer_cast<const T>(it->second.object);
    }

    // Stores `object` under `key`; answers the object it replaced, or null.
    template <class T>
    std::shared_ptr<const void> insert(std::string key, std::shared_ptr<const T> object) {
      Entry entry{std::move(object), std::type_index(typeid(T))};
      auto it = map_.find(key);
      if (it == map_.end()) {
        map_.emplace(std::move(key), std::move(entry));
        return nullptr;
      }
      return std::exchange(it->second, std::move(entry)).object;
    }

    // Removes `key`; answers the removed object, or null.
    std::shared_ptr<const void> remove(std::string_view key) {
      auto it = map_.find(key);
      if (it == map_.end()) return nullptr;
      auto object = std::move(it->second.object);
      map_.erase(it);
      return object;
    }

    bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }

    // Removes every entry whose key starts with `prefix`; answers how many went.
    std::size_t remove_prefix(std::string_view prefix) {
      return std::erase_if(map_,
                           [&](const auto& entry) { return entry.first.starts_with(prefix); });
    }

    // Calls visit(key, found) for every entry whose key starts with `prefix`.
    template <class Visit>
    void for_each_prefixed(std::string_view prefix, Visit&& visit) const {
      for (const auto& [key, entry] : map_) {
        if (key.starts_with(prefix)) visit(std::string_view(key), Found{entry.object, entry.type});
      }
    }

    std::size_t size() const { return map_.size(); }

   private:
    std::unique_lock<std::mutex> guard_;
    Map& map_;
  };

  DatabaseExtensions() = default;
  DatabaseExtensions(const DatabaseExtensions&) = delete;
  DatabaseExtensions& operator=(const DatabaseExtensions&) = delete;

  Locked lock() { return Locked(*this); }

  // True for exactly one caller: the first since the database was opened. Lets the
  // users of the registry run a step once per opened database with one atomic read on
  // every later call.
  bool claim_first_use() {
    return first_use_.load(std::memory_order_acquire) &&
           first_use_.exchange(false, std::memory_order_acq_rel);
  }

 private:
  std::mutex lock_;
  Map map_;
  std::atomic<bool> first_use_{true};
};

using SharedExtensions = std::shared_ptr<DatabaseExtensions>;

}  // namespace keldorn
