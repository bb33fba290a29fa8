/*
 * Turns T-SQL text into a flat token list in one left-to-right scan, and provides the helpers that
 * later passes use to walk that list. readTokens looks at the character under its cursor and picks
 * a branch by it. That branch consumes the whole token and moves the cursor past it; whitespace
 * and comments only raise a flag that the next pushed token carries. Both tokenize overloads share
 * that scanner and differ only in whether byte spans are recorded. render joins tokens back into
 * text, and matchParen, findTop and splitTop count parenthesis tokens to find structure at depth
 * 0.
 */
#include "db/sqlite/tsql_syntax.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "db/sqlite/collation.h"

namespace cvt::tsql {

namespace {

// The cast through unsigned char keeps bytes above 0x7F, such as parts of UTF-8 characters, from
// reaching std::tolower as negative values, which it does not accept.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool isWordStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Any byte at or above 0x80 counts as a letter, so a name written in UTF-8 is read as one Word
  // without being decoded; '@' and '#' let "@x" and "#t" read as single words.
  return std::isalpha(u) != 0 || c == '_' || c == '@' || c == '#' || u >= 0x80;
}

bool isWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Unlike isWordStart, a digit or '$' may continue a word but not begin one, so "1abc" reads as
  // Number "1" followed by Word "abc".
  return std::isalnum(u) != 0 || c == '_' || c == '@' || c == '#' || c == '$' || u >= 0x80;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Lengths are compared first, so strings of different size fail at once; each byte is then lowered
// with std::tolower, so only letters that the current locale folds match across case.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = lower(c);
  }
  return out;
}

namespace {

// The tokenizer; `spans`, when given, receives each token's place.
bool readTokens(std::string_view sql, Tokens& out, std::vector<Span>* spans, std::string& error) {
  // `space` starts false, so a token at the very start of the text carries no blank. Leading
  // whitespace or a comment sets it like anywhere else.
  std::size_t i = 0;
  const std::size_t n = sql.size();
  bool space = false;
  // Every token starts at `i`, where the loop stands, and ends at `end`.
  auto push = [&](Tok type, std::string text, std::size_t end) {
    // The token takes the pending blank flag, which is then cleared, so a run of spaces and
    // comments becomes one flag on the following token; blanks at the end of the text are dropped.
    out.push_back(Token{type, std::move(text), space});
    if (spans != nullptr) {
      // The span begins at `i`, which must still point at the token's first character: every
      // branch calls push before it moves `i`.
      spans->push_back(Span{i, end});
    }
    space = false;
  };
  // Worked example: "N'a''b' [x]]y]" gives String 'a''b' with national set and space false, then
  // Quoted "x]y" with space true.
  while (i < n) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      space = true;
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // The newline is not consumed here; the next turn of the loop sees it as whitespace. A line
      // comment with no newline after it runs to the end of the text.
      while (i < n && sql[i] != '\n') {
        ++i;
      }
      space = true;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) {
        error = "Missing end comment mark '*/'.";
        return false;
      }
      i = end + 2;
      space = true;
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'')) {
      // `j` starts past the opening quote, one byte further when there is an N prefix, which is
      // not kept in the token text.
      std::size_t j = (c == '\'') ? i + 1 : i + 2;
      std::string text = "'";
      for (;;) {
        if (j >= n) {
          error = "Unclosed quotation mark after the character string '" +
                  std::string(sql.substr(i)) + "'.";
          return false;
        }
        if (sql[j] == '\'') {
          // Two quotes inside the literal stand for one. They are kept doubled so that the token
          // text stays a valid literal: 'it''s' stays 'it''s'.
          if (j + 1 < n && sql[j + 1] == '\'') {
            text += "''";
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        text += sql[j++];
      }
      text += '\'';
      if (c == '\'') {
        // A literal without N is varchar: the server holds it in the code
        // page of its collation, where a character it lacks is '?'.
        collation::toCodePage(text, text);
      }
      push(Tok::String, std::move(text), j);
      // `national` is set on the token after push, because push builds every token with it false.
      out.back().national = c != '\'';
      i = j;
    } else if (c == '[' || c == '"') {
      const char close = (c == '[') ? ']' : '"';
      std::size_t j = i + 1;
      std::string name;
      for (;;) {
        if (j >= n) {
          error = "Unclosed quotation mark after the name '" + std::string(sql.substr(i)) + "'.";
          return false;
        }
        if (sql[j] == close) {
          if (j + 1 < n && sql[j + 1] == close) {
            name += close;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        name += sql[j++];
      }
      std::string text = "\"";
      for (char ch : name) {
        text += ch;
        if (ch == '"') {
          text += '"';
        }
      }
      text += '"';
      push(Tok::Quoted, std::move(text), j);
      i = j;
    } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(sql[i + 1]))) {
      std::size_t j = i;
      // With a 0x prefix only hex digits follow, with no fraction or exponent; "0x" alone becomes
      // a two-character Number.
      if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
        j += 2;
        while (j < n && std::isxdigit(static_cast<unsigned char>(sql[j])) != 0) {
          ++j;
        }
      } else {
        while (j < n && isDigit(sql[j])) {
          ++j;
        }
        if (j < n && sql[j] == '.') {
          ++j;
          while (j < n && isDigit(sql[j])) {
            ++j;
          }
        }
        // The exponent is taken only when a digit follows the e and its optional sign. So "1e"
        // reads as Number "1" then Word "e", while "2e+5" is one Number.
        if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
          std::size_t k = j + 1;
          if (k < n && (sql[k] == '+' || sql[k] == '-')) {
            ++k;
          }
          if (k < n && isDigit(sql[k])) {
            j = k;
            while (j < n && isDigit(sql[j])) {
              ++j;
            }
          }
        }
      }
      push(Tok::Number, std::string(sql.substr(i, j - i)), j);
      i = j;
    } else if (isWordStart(c)) {
      std::size_t j = i + 1;
      while (j < n && isWordChar(sql[j])) {
        ++j;
      }
      // Keywords and bare names are both Word tokens and keep their case as written; isKw compares
      // them without case.
      push(Tok::Word, std::string(sql.substr(i, j - i)), j);
      i = j;
    } else if (c == '?') {
      push(Tok::Param, "?", i + 1);
      ++i;
    } else {
      // Only these pairs join into one token. Any other character, including a lone '=' or '(', is
      // a one-character Punct, so "a<>b" gives "<>" while "a<b" gives "<".
      static constexpr std::array<std::string_view, 8> kTwo = {
          "<>", "!=", "<=", ">=", "!<", "!>", "||", "=="};
      std::string text(1, c);
      if (i + 1 < n) {
        const std::string_view two = sql.substr(i, 2);
        if (std::find(kTwo.begin(), kTwo.end(), two) != kTwo.end()) {
          text = std::string(two);
        }
      }
      // SQL Server's "not less" and "not greater".
      if (text == "!<") {
        text = ">=";
      } else if (text == "!>") {
        text = "<=";
      }
      // Both rewritten operators are two characters long, like the ones read, so text.size() still
      // measures how much of `sql` the token used.
      const std::size_t end = i + text.size();
      push(Tok::Punct, std::move(text), end);
      i = end;
    }
  }
  // On an error return, the tokens read before the error stay in `out` and `spans`.
  return true;
}

}  // namespace

bool tokenize(std::string_view sql, Tokens& out, std::string& error) {
  return readTokens(sql, out, nullptr, error);
}

bool tokenize(std::string_view sql, Tokens& out, std::vector<Span>& spans, std::string& error) {
  return readTokens(sql, out, &spans, error);
}

// A blank goes before a token when the source had one, or when two Word or Number tokens meet. So
// Word "select" then Number "1" give "select 1" even when the space flag is false, while "f"
// followed by Punct "(" with no space gives "f(".
std::string render(const Tokens& tokens) {
  std::string out;
  const Token* prev = nullptr;
  for (const Token& t : tokens) {
    if (prev != nullptr) {
      const bool wordish = (prev->type == Tok::Word || prev->type == Tok::Number) &&
                           (t.type == Tok::Word || t.type == Tok::Number);
      if (t.space || wordish) {
        out += ' ';
      }
    }
    out += t.text;
    prev = &t;
  }
  return out;
}

// These builders set the space flag the way render needs it: word() true, number() and
// stringLiteral() false. render still puts a blank between a number and a word.
Token word(std::string text) { return Token{Tok::Word, std::move(text), true}; }
Token punct(std::string text, bool space) { return Token{Tok::Punct, std::move(text), space}; }
Token number(std::string text) { return Token{Tok::Number, std::move(text), false}; }
// Each quote in `value` is doubled, so it's becomes 'it''s'. The token is not national and is not
// passed through the code page the way tokenized varchar literals are.
Token stringLiteral(std::string_view value) {
  std::string text = "'";
  for (char c : value) {
    text += c;
    if (c == '\'') {
      text += '\'';
    }
  }
  text += '\'';
  return Token{Tok::String, std::move(text), false};
}

bool isKw(const Token& t, std::string_view kw) {
  return t.type == Tok::Word && equalsNoCase(t.text, kw);
}
bool isPunct(const Token& t, std::string_view p) { return t.type == Tok::Punct && t.text == p; }
bool isName(const Token& t) { return t.type == Tok::Word || t.type == Tok::Quoted; }

// The name a Word or Quoted token stands for (quotes removed).
std::string nameOf(const Token& t) {
  // A Word's text is returned as written, case included.
  if (t.type != Tok::Quoted) {
    return t.text;
  }
  std::string out;
  // The loop skips the outer quotes and, after each '"', the quote that doubles it: the text
  // "a""b" gives a"b.
  for (std::size_t i = 1; i + 1 < t.text.size(); ++i) {
    out += t.text[i];
    if (t.text[i] == '"') {
      ++i;
    }
  }
  return out;
}

// The inverse of nameOf for Quoted tokens: the name a"b becomes "a""b", the same text readTokens
// gives a quoted name.
std::string quoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  out += '"';
  return out;
}

// Keywords that can follow a table in a FROM list and so are never its alias.
bool isClauseKeyword(const Token& t) {
  static constexpr std::array<std::string_view, 18> kWords = {
      "join",  "inner", "left",   "right", "full", "cross", "outer", "on",     "where",
      "group", "order", "having", "union", "set",  "from",  "with",  "except", "intersect"};
  // Only Word tokens qualify, so a keyword written as a quoted name, such as "where", can still be
  // an alias. The lookup ignores case.
  if (t.type != Tok::Word) {
    return false;
  }
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return equalsNoCase(t.text, w); });
}

// The token at `open` is counted too, so it must be the '(' for the first return to be its
// partner. Example: for ( a ( b ) ) with open 0, depth goes 1, 2, 1, 0 and index 5 is returned;
// with no balancing ')', the result is kNone.
std::size_t matchParen(const Tokens& t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (isPunct(t[i], "(")) {
      ++depth;
    } else if (isPunct(t[i], ")")) {
      if (--depth == 0) {
        return i;
      }
    }
  }
  return kNone;
}

std::size_t findTop(const Tokens& t, std::string_view kw, std::size_t from, std::size_t to) {
  int depth = 0;
  // Keywords inside any parentheses are skipped. On SELECT ( SELECT x FROM a ) FROM b, searching
  // for "from" over the whole list finds the outer FROM. The loop is also bounded by t.size().
  for (std::size_t i = from; i < to && i < t.size(); ++i) {
    if (isPunct(t[i], "(")) {
      ++depth;
    } else if (isPunct(t[i], ")")) {
      --depth;
    } else if (depth == 0 && isKw(t[i], kw)) {
      return i;
    }
  }
  return kNone;
}

std::vector<std::pair<std::size_t, std::size_t>> splitTop(const Tokens& t, std::size_t from,
                                                          std::size_t to) {
  // At least one range is always returned, even for an empty [from, to) or a list without commas,
  // and a trailing comma gives an empty last range. Example: a , f ( b , c ) , d over [0, 10)
  // gives [0,1), [2,8) and [9,10).
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  int depth = 0;
  std::size_t start = from;
  for (std::size_t i = from; i < to; ++i) {
    if (isPunct(t[i], "(")) {
      ++depth;
    } else if (isPunct(t[i], ")")) {
      --depth;
    } else if (depth == 0 && isPunct(t[i], ",")) {
      parts.emplace_back(start, i);
      start = i + 1;
    }
  }
  parts.emplace_back(start, to);
  return parts;
}

}  // namespace cvt::tsql
