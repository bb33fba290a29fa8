// The TSQL collation on ICU. The server's default Chinese collation is
// ICU's "zh" tailoring (pinyin) at secondary strength: letters and accents
// count, case and width (tertiary differences) do not. Punctuation keeps its
// primary weight ("non-ignorable"), so it sorts before digits and letters.
//
// Nearly every key the conversion compares is short printable ASCII, where
// ICU gives each character one primary weight and no secondary difference;
// there a byte-wise walk over the characters' ranks is the same order. The
// ranks are taken from the collator itself when it is first used, so the
// fast path cannot drift from ICU.

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "db/sqlite/collation.h"
#include "db/sqlite/collation_text.h"

namespace cvt::collation {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7e;

struct Collator {
  UCollator* icu = nullptr;
  // Rank of each printable ASCII character in the collator's order; equal
  // ranks compare equal (a and A). Zero for every other byte: those are
  // off the fast path.
  std::array<unsigned char, 256> rank{};

  Collator() {
    UErrorCode status = U_ZERO_ERROR;
    icu = ucol_open("zh", &status);
    if (U_FAILURE(status) || icu == nullptr) {
      icu = nullptr;
      return;
    }
    ucol_setStrength(icu, UCOL_SECONDARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(icu, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // ICU's Chinese tailoring moves Han before Latin; the server keeps
    // digits and Latin letters before Chinese.
    int32_t noReordering[] = {UCOL_REORDER_CODE_NONE};
    ucol_setReorderCodes(icu, noReordering, 1, &status);
    std::array<char, 128> chars{};
    std::size_t count = 0;
    for (int c = kFirstPrintable; c <= kLastPrintable; ++c) {
      chars[count++] = static_cast<char>(c);
    }
    const auto icuOrder = [this](char x, char y) {
      UErrorCode s = U_ZERO_ERROR;
      return ucol_strcollUTF8(icu, &x, 1, &y, 1, &s) == UCOL_LESS;
    };
    std::stable_sort(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(count), icuOrder);
    unsigned char next = 1;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 && icuOrder(chars[i - 1], chars[i])) {
        ++next;
      }
      rank[static_cast<unsigned char>(chars[i])] = next;
    }
  }
  ~Collator() {
    if (icu != nullptr) {
      ucol_close(icu);
    }
  }
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;
};

const Collator& collator() {
  static const Collator instance;
  return instance;
}

// True when every byte of s[from, to) is on the fast path.
bool plain(const unsigned char* s, std::size_t from, std::size_t to, const unsigned char* rank) {
  for (std::size_t j = from; j < to; ++j) {
    if (rank[s[j]] == 0) {
      return false;
    }
  }
  return true;
}

// Whether code page 936 holds a character, asked of ICU's converter: an
// unmappable character stops the conversion.
class CodePageConverter {
 public:
  CodePageConverter() {
    UErrorCode status = U_ZERO_ERROR;
    converter_ = ucnv_open("windows-936", &status);
    if (U_FAILURE(status)) {
      converter_ = nullptr;
      return;
    }
    ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
  }
  ~CodePageConverter() {
    if (converter_ != nullptr) {
      ucnv_close(converter_);
    }
  }
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  bool operator()(char16_t unit) const {
    if (converter_ == nullptr) {
      return true;  // no converter: every character kept, as before
    }
    std::array<char, 8> bytes{};
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter_);
    ucnv_fromUChars(converter_, bytes.data(), static_cast<int32_t>(bytes.size()), &unit, 1,
                    &status);
    return U_SUCCESS(status);
  }

 private:
  UConverter* converter_ = nullptr;
};

bool holdsInCodePage(char16_t unit) {
  static const CodePageConverter converter;
  static HeldCharacters held([](char16_t u) { return converter(u); });
  return held.holds(unit);
}

// UTF-8 as UTF-16 and back by ICU; false for text that is no valid UTF-8.
bool toUtf16(std::string_view utf8, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto bytes = static_cast<int32_t>(utf8.size());
  u_strFromUTF8(nullptr, 0, &length, utf8.data(), bytes, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return false;
  }
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, &length, utf8.data(), bytes, &status);
  return U_SUCCESS(status);
}

bool toUtf8(const std::u16string& units, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto count = static_cast<int32_t>(units.size());
  u_strToUTF8(nullptr, 0, &length, units.data(), count, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return false;
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), length, &length, units.data(), count, &status);
  if (U_FAILURE(status)) {
    return false;
  }
  out = std::move(text);
  return true;
}

}  // namespace

bool toCodePage(std::string_view utf8, std::string& out) {
  // Nearly every text is held as it is: walked in place, without a copy.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  bool held = true;
  for (int32_t i = 0; i < length && held;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      return false;  // no valid UTF-8: left alone
    }
    held = c < 0x80 || (c <= 0xFFFF && holdsInCodePage(static_cast<char16_t>(c)));
  }
  std::u16string units;
  if (held || !toUtf16(utf8, units) || !replaceUnheld(units, holdsInCodePage)) {
    return false;
  }
  return toUtf8(units, out);
}

std::string withCase(std::string_view utf8, bool upper) {
  std::u16string units;
  std::string out;
  if (!toUtf16(utf8, units)) {
    return std::string(utf8);
  }
  // u_toupper and u_tolower are the simple mappings, one character for one
  // ('ß' stays), as the server's; the halves of a character beyond the BMP
  // have no case, as on the server.
  for (char16_t& u : units) {
    if (u < 0xD800 || u > 0xDFFF) {
      u = static_cast<char16_t>(upper ? u_toupper(u) : u_tolower(u));
    }
  }
  return toUtf8(units, out) ? out : std::string(utf8);
}

int compare(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB) {
  const Collator& c = collator();
  const std::size_t na = withoutTrailingBlanks(a, lengthA);
  const std::size_t nb = withoutTrailingBlanks(b, lengthB);
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  const unsigned char* rank = c.rank.data();
  const std::size_t common = std::min(na, nb);
  std::size_t i = 0;
  while (i < common && rank[pa[i]] == rank[pb[i]] && rank[pa[i]] != 0) {
    ++i;
  }
  if (i < common) {
    // Two plain characters of different ranks decide only if the rest of
    // both texts stays on the fast path; otherwise a later character (an
    // accent, say) can still decide, so ICU sees the whole texts.
    const unsigned char ra = rank[pa[i]];
    const unsigned char rb = rank[pb[i]];
    if (ra != 0 && rb != 0 && plain(pa, i + 1, na, rank) && plain(pb, i + 1, nb, rank)) {
      return ra < rb ? -1 : 1;
    }
  } else if (plain(na > nb ? pa : pb, common, std::max(na, nb), rank)) {
    return na == nb ? 0 : (na < nb ? -1 : 1);
  }
  if (c.icu == nullptr) {
    return bytewise(a, na, b, nb);
  }
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(c.icu, a, static_cast<int32_t>(na), b, static_cast<int32_t>(nb), &status);
  if (U_FAILURE(status)) {
    return bytewise(a, na, b, nb);
  }
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace cvt::collation
