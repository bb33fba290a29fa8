#pragma once

// A decimal shown with its type's scale. The engine keeps a decimal by its
// value (12.5 in a decimal(16,4) column is stored as the real 12.5); SQL
// Server sends every value of a decimal(p,s) with s places ('12.5000'), in
// results and in a conversion to text. Plain C++, shared by the sessions,
// the dialect and the loadable extension.

#include <cstddef>
#include <string>

namespace cvt::tsql_impl {

// Writes plain decimal text `text` ([-]digits[.digits]) with at least
// `scale` places, appending zeros ('12.5' at 4: '12.5000'; '3' at 2:
// '3.00'). More places are kept: nothing is rounded here. Anything that is
// no plain decimal, and a negative scale, leave the text as it is.
inline void showScale(std::string& text, int scale) {
  if (scale < 0 || text.empty()) {
    return;
  }
  const std::size_t start = text[0] == '-' ? 1 : 0;
  std::size_t point = std::string::npos;
  std::size_t digits = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && point == std::string::npos) {
      point = i;
    } else {
      return;
    }
  }
  if (digits == 0) {
    return;
  }
  const std::size_t places = point == std::string::npos ? 0 : text.size() - point - 1;
  const auto wanted = static_cast<std::size_t>(scale);
  if (places >= wanted) {
    return;
  }
  if (point == std::string::npos) {
    text.push_back('.');
  }
  text.append(wanted - places, '0');
}

}  // namespace cvt::tsql_impl
