#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace cvt {

// Values kept by statement text, at most `capacity` of them: when a new one
// would pass the limit, the least recently used one goes. For work on a
// text that a loop sends again and again (preparing it, rewriting it), so
// that the work is done once. Belongs to one session; not thread-safe.
template <typename Value>
class TextLru {
 public:
  explicit TextLru(std::size_t capacity) : capacity_(capacity) {}

  // The value kept for `text`, now the most recently used; null when there
  // is none. The pointer stays valid until the next put() or clear().
  Value* find(std::string_view text) {
    const auto hit = map_.find(text);
    if (hit == map_.end()) {
      return nullptr;
    }
    lru_.splice(lru_.begin(), lru_, hit->second);
    return &hit->second->second;
  }

  // Keeps `value` for `text` as the most recently used one; a capacity of
  // 0 keeps nothing. REQUIRES: find(text) found nothing.
  void put(std::string_view text, Value value) {
    if (capacity_ == 0) {
      return;
    }
    lru_.emplace_front(std::string(text), std::move(value));
    map_.emplace(lru_.front().first, lru_.begin());
    if (lru_.size() > capacity_) {
      map_.erase(lru_.back().first);
      lru_.pop_back();
    }
  }

  void clear() {
    map_.clear();
    lru_.clear();
  }
  std::size_t size() const { return map_.size(); }

 private:
  using Entry = std::pair<std::string, Value>;
  std::size_t capacity_;
  std::list<Entry> lru_;  // most recently used first
  // The keys view the texts held in lru_, whose nodes never move.
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> map_;
};

}  // namespace cvt
