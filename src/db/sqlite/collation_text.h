#pragma once

// What every implementation of the TSQL collation does alike, whatever
// orders the characters: trailing blanks never count, and text the
// platform's collator cannot take compares by its bytes.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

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
