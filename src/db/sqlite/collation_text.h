#pragma once

// What every implementation of the TSQL collation does alike, whatever
// orders the characters: trailing blanks never count, and text the
// platform's collator cannot take compares by its bytes.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace cvt::collation {

// The length of `s` without its trailing blanks.
inline std::size_t withoutTrailingBlanks(const char* s, std::size_t n) {
  while (n > 0 && s[n - 1] == ' ') {
    --n;
  }
  return n;
}

// Negative, zero or positive as `a` sorts by its bytes before, equal to or
// after `b`.
inline int bytewise(const char* a, std::size_t na, const char* b, std::size_t nb) {
  const int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) {
    return c;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Whether `s` is ASCII only: text every code page holds as it is.
inline bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Which characters of the BMP code page 936 holds, asked of the platform
// (`ask`, called under a lock) the first time each is met and remembered:
// a run meets a few thousand characters of the 65536, and asking for all
// of them up front would cost more than the run's own conversions.
template <typename Ask>
class HeldCharacters {
 public:
  explicit HeldCharacters(Ask ask) : ask_(std::move(ask)) {}

  bool holds(char16_t u) {
    const unsigned char known = known_[u].load(std::memory_order_relaxed);
    if (known != kUnknown) {
      return known == kHeld;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool held = ask_(u);
    known_[u].store(held ? kHeld : kLacking, std::memory_order_relaxed);
    return held;
  }

 private:
  static constexpr unsigned char kUnknown = 0;
  static constexpr unsigned char kHeld = 1;
  static constexpr unsigned char kLacking = 2;
  Ask ask_;
  std::array<std::atomic<unsigned char>, 0x10000> known_{};
  std::mutex mutex_;
};

// Each UTF-16 unit of `units` that code page 936 does not hold (`holds`
// answers for a unit outside ASCII) becomes '?': a character beyond the BMP
// becomes two, as the server converts the two units of an nvarchar one by
// one. True when any did.
template <typename Text, typename Holds>
bool replaceUnheld(Text& units, const Holds& holds) {
  bool changed = false;
  for (auto& unit : units) {
    const auto u = static_cast<char16_t>(unit);
    if (u >= 0x80 && ((u >= 0xD800 && u <= 0xDFFF) || !holds(u))) {
      unit = '?';
      changed = true;
    }
  }
  return changed;
}

}  // namespace cvt::collation
