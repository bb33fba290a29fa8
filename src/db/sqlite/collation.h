#pragma once

// The order the TSQL collation gives two texts, as the server's default
// Chinese collation compares them: case- and width-insensitive,
// accent-sensitive, trailing blanks ignored, Chinese in pinyin order,
// punctuation before digits before letters; and what else the collation
// decides about a text: the code page of its varchar values (936) and the
// case of its letters.
//
// One implementation per platform: collation_icu.cpp takes the order, the
// code page and the cases from ICU, collation_windows.cpp from the system's
// own. Both are safe to call from several threads at once.

#include <cstddef>
#include <string>
#include <string_view>

namespace cvt::collation {

// Negative, zero or positive as UTF-8 text `a` sorts before, equal to or
// after `b`. Invalid UTF-8 never fails: it compares by its bytes.
int compare(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB);

// UTF-8 text `utf8` as a varchar of the collation's code page holds it:
// each character that code page 936 lacks becomes '?' (one for each UTF-16
// unit of it, as the server's conversion from nvarchar writes them). False,
// with `out` untouched, when the code page holds the text as it is (all
// ASCII text is held). Invalid UTF-8 is left alone.
bool toCodePage(std::string_view utf8, std::string& out);

// `utf8` with every letter in upper (or lower) case, one character for one,
// as the server's UPPER and LOWER give it: any letter with a case, not
// only ASCII ('é' -> 'É'). Invalid UTF-8 is left alone.
std::string withCase(std::string_view utf8, bool upper);

}  // namespace cvt::collation
