#pragma once

// What every implementation of the TSQL collation does alike, whatever
// orders the characters: trailing blanks never count, and text the
// platform's collator cannot take compares by its bytes.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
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

// The next code point of UTF-8 text `s` from `i` (advanced past it), or
// false when the bytes there are no well-formed character.
inline bool nextCodePoint(std::string_view s, std::size_t& i, char32_t& c) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t extra = 0;
  if (lead < 0x80) {
    c = lead;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    c = lead & 0x1FU;
    extra = 1;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    c = lead & 0x0FU;
    extra = 2;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    c = lead & 0x07U;
    extra = 3;
  } else {
    return false;
  }
  if (extra > 0 && i + extra >= s.size()) {
    return false;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0U) != 0x80U) {
      return false;
    }
    c = (c << 6U) | (b & 0x3FU);
  }
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return false;
  }
  i += extra + 1;
  return true;
}

inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0U | (c >> 6U)));
    out.push_back(static_cast<char>(0x80U | (c & 0x3FU)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0U | (c >> 12U)));
    out.push_back(static_cast<char>(0x80U | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (c & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0U | (c >> 18U)));
    out.push_back(static_cast<char>(0x80U | ((c >> 12U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (c & 0x3FU)));
  }
}

// toCodePage (collation.h) over the platform's answer to whether code page
// 936 holds a character of the BMP.
template <typename Holds>
bool toCodePageBy(std::string_view utf8, std::string& out, const Holds& holds) {
  std::size_t i = 0;
  while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) {
    ++i;
  }
  std::string text(utf8.substr(0, i));
  bool changed = false;
  while (i < utf8.size()) {
    const std::size_t at = i;
    char32_t c = 0;
    if (!nextCodePoint(utf8, i, c)) {
      return false;
    }
    if (c < 0x80 || (c < 0x10000 && holds(static_cast<char16_t>(c)))) {
      text.append(utf8.substr(at, i - at));
      continue;
    }
    text.append(c < 0x10000 ? "?" : "??");
    changed = true;
  }
  if (changed) {
    out = std::move(text);
  }
  return changed;
}

// withCase (collation.h) over the platform's mapping of one character.
template <typename Map>
std::string withCaseBy(std::string_view utf8, const Map& map) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t at = i;
    char32_t c = 0;
    if (!nextCodePoint(utf8, i, c)) {
      out.append(utf8.substr(at));
      return out;
    }
    appendUtf8(out, map(c));
  }
  return out;
}

}  // namespace cvt::collation
