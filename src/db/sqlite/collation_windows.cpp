// The TSQL collation on Windows' own sorting. The server's Chinese_PRC
// collations are Windows' zh-CN sort (pinyin) compared case-, kana- and
// width-insensitively and accent-sensitively, which are exactly the flags
// below. SORT_STRINGSORT keeps the hyphen and the apostrophe among the other
// punctuation, sorting before digits and letters, as the ICU implementation
// does with its non-ignorable punctuation.

#include <windows.h>

#include <climits>
#include <string>
#include <utility>

#include "db/sqlite/collation.h"
#include "db/sqlite/collation_text.h"

namespace cvt::collation {
namespace {

constexpr DWORD kFlags = NORM_IGNORECASE | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH | SORT_STRINGSORT;

// `s` as UTF-16, or false when it is not well-formed UTF-8.
bool toWide(const char* s, std::size_t n, std::wstring& out) {
  out.clear();
  if (n == 0) {
    return true;
  }
  const int size = static_cast<int>(n);
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, size, nullptr, 0);
  if (wide <= 0) {
    return false;
  }
  out.resize(static_cast<std::size_t>(wide));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, size, out.data(), wide) == wide;
}

// Whether code page 936 holds a character, asked of the system's
// conversion without its best-fit guesses.
bool askCodePage(char16_t unit) {
  const auto wide = static_cast<wchar_t>(unit);
  char bytes[8];
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes,
                                    static_cast<int>(sizeof bytes), nullptr, &usedDefault);
  return n > 0 && !usedDefault;
}

bool holdsInCodePage(char16_t unit) {
  static HeldCharacters held(askCodePage);
  return held.holds(unit);
}

// UTF-16 back to UTF-8; false when the system cannot.
bool toUtf8(const std::wstring& wide, std::string& out) {
  if (wide.empty()) {
    out.clear();
    return true;
  }
  if (wide.size() > INT_MAX) {
    return false;
  }
  const int units = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return false;
  }
  std::string text(static_cast<std::size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), bytes, nullptr, nullptr) !=
      bytes) {
    return false;
  }
  out = std::move(text);
  return true;
}

}  // namespace

bool toCodePage(std::string_view utf8, std::string& out) {
  std::wstring wide;
  if (isAscii(utf8) || utf8.size() > INT_MAX || !toWide(utf8.data(), utf8.size(), wide) ||
      !replaceUnheld(wide, holdsInCodePage)) {
    return false;
  }
  return toUtf8(wide, out);
}

std::string withCase(std::string_view utf8, bool upper) {
  std::wstring wide;
  std::string out;
  if (utf8.size() > INT_MAX || !toWide(utf8.data(), utf8.size(), wide) || wide.empty()) {
    return std::string(utf8);
  }
  // The system's simple mapping changes one unit for one ('ß' stays).
  std::wstring mapped(wide.size(), L'\0');
  const int units = static_cast<int>(wide.size());
  if (LCMapStringEx(L"zh-CN", upper ? LCMAP_UPPERCASE : LCMAP_LOWERCASE, wide.data(), units,
                    mapped.data(), units, nullptr, nullptr, 0) != units) {
    return std::string(utf8);
  }
  return toUtf8(mapped, out) ? out : std::string(utf8);
}

int compare(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB) {
  const std::size_t na = withoutTrailingBlanks(a, lengthA);
  const std::size_t nb = withoutTrailingBlanks(b, lengthB);
  thread_local std::wstring wa;
  thread_local std::wstring wb;
  if (na > INT_MAX || nb > INT_MAX || !toWide(a, na, wa) || !toWide(b, nb, wb)) {
    return bytewise(a, na, b, nb);
  }
  const int r = CompareStringEx(L"zh-CN", kFlags, wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), nullptr, nullptr, 0);
  if (r == 0) {
    return bytewise(a, na, b, nb);
  }
  return r - CSTR_EQUAL;
}

}  // namespace cvt::collation
