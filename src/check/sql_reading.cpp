/*
 * Takes T-SQL statement texts apart by reading each one into tokens with their byte spans. It
 * walks those tokens with a parenthesis depth to find top-level keywords and commas, then cuts the
 * original text at those tokens' spans, so every part comes back spelled as written. Each public
 * function reads its input afresh through readText, and nothing is kept between calls. A text the
 * tokenizer refuses gives nullopt from the parsers, npos from findWord, no columns, an unchanged
 * expression from qualified, and the whole trimmed text as splitTop's one part.
 */
#include "check/sql_reading.h"

#include <set>
#include <utility>

#include "db/names.h"
#include "db/sqlite/tsql_syntax.h"

namespace cvt::preflight {

namespace {

using tsql::isKw;
using tsql::isPunct;
using tsql::kNone;
using tsql::Tok;

// A statement text read into tokens once, with each token's place in it,
// so that the parts handed back are quoted as written. A text the
// tokenizer refuses (an unterminated literal) has no tokens, and so no
// words and no commas.
struct Reading {
  std::string_view sql;
  tsql::Tokens tokens;
  // spans[i] is the byte range [begin, end) of tokens[i] in sql; every lookup below indexes both
  // vectors with the same token number.
  std::vector<tsql::Span> spans;
};

Reading readText(std::string_view sql) {
  Reading r{sql, {}, {}};
  std::string error;
  if (!tsql::tokenize(sql, r.tokens, r.spans, error)) {
    // Both are emptied on failure so no partly filled list is read and the two stay the same
    // length.
    r.tokens.clear();
    r.spans.clear();
  }
  return r;
}

// The first token that is the word `word` outside parentheses and starts
// at byte `from` or later, or kNone.
std::size_t topWord(const Reading& r, std::string_view word, std::size_t from) {
  // Depth is counted from the first token, even before `from`, so a word past `from` but inside
  // parentheses opened earlier is still skipped; a stray ')' makes depth negative and nothing
  // matches until a later '(' brings it back to zero.
  int depth = 0;
  for (std::size_t i = 0; i < r.tokens.size(); ++i) {
    const tsql::Token& t = r.tokens[i];
    if (isPunct(t, "(")) {
      ++depth;
    } else if (isPunct(t, ")")) {
      --depth;
    } else if (depth == 0 && r.spans[i].begin >= from && isKw(t, word)) {
      return i;
    }
  }
  return kNone;
}

// The text of bytes [begin, end) split at the commas outside parentheses
// among tokens [from, to), each part as written between its commas,
// trimmed.
std::vector<std::string> partsOf(const Reading& r, std::size_t from, std::size_t to,
                                 std::size_t begin, std::size_t end) {
  std::vector<std::string> parts;
  // Each part runs from `start` to the next top-level comma and the last runs to `end`, so an
  // empty range still gives one part, and "a, f(b, c), d" gives "a", "f(b, c)" and "d".
  std::size_t start = begin;
  for (const auto& range : tsql::splitTop(r.tokens, from, to)) {
    if (range.second < to) {  // a comma ends the part
      const tsql::Span& comma = r.spans[range.second];
      parts.push_back(trimmed(r.sql.substr(start, comma.begin - start)));
      start = comma.end;
    }
  }
  parts.push_back(trimmed(r.sql.substr(start, end - start)));
  return parts;
}

std::string textBetween(const Reading& r, std::size_t begin, std::size_t end) {
  return trimmed(r.sql.substr(begin, end - begin));
}

}  // namespace

// Leading blanks are stripped, but at the end blanks and semicolons both go, so " t ;\n" gives
// "t"; a text of blanks only gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n;");
  return std::string(text.substr(first, last - first + 1));
}

std::size_t findWord(std::string_view sql, std::string_view word, std::size_t from) {
  const Reading r = readText(sql);
  const std::size_t at = topWord(r, word, from);
  return at == kNone ? std::string_view::npos : r.spans[at].begin;
}

std::vector<std::string> splitTop(std::string_view text) {
  const Reading r = readText(text);
  return partsOf(r, 0, r.tokens.size(), 0, text.size());
}

// Needs two tokens at least: "truncate table t;" gives table "t" and no condition, "delete from t
// where a = 1" gives table "t" and where "a = 1", and any other opening gives nullopt.
std::optional<ClearShape> parseClear(std::string_view sql) {
  const Reading r = readText(sql);
  if (r.tokens.size() < 2) {
    return std::nullopt;
  }
  ClearShape shape;
  if (isKw(r.tokens[0], "truncate")) {
    if (!isKw(r.tokens[1], "table")) {
      return std::nullopt;
    }
    shape.table = textBetween(r, r.spans[1].end, sql.size());
    return shape;
  }
  if (!isKw(r.tokens[0], "delete")) {
    return std::nullopt;
  }
  // "from" is optional in T-SQL's delete.
  const std::size_t at = isKw(r.tokens[1], "from") ? r.spans[1].end : r.spans[0].end;
  // Only a top-level where splits the text, so a where inside a subquery of the condition stays
  // part of it.
  const std::size_t where = topWord(r, "where", at);
  if (where == kNone) {
    shape.table = textBetween(r, at, sql.size());
  } else {
    shape.table = textBetween(r, at, r.spans[where].begin);
    shape.where = textBetween(r, r.spans[where].end, sql.size());
  }
  return shape;
}

// "insert into t (a, b) select x, y from s where z" gives target "t", columns a and b, exprs x and
// y, from "s" and where "z"; a missing insert, '(', select or from gives nullopt.
std::optional<RefillShape> parseRefill(std::string_view sql) {
  const Reading r = readText(sql);
  const tsql::Tokens& t = r.tokens;
  const std::size_t insert = topWord(r, "insert", 0);
  if (insert == kNone) {
    return std::nullopt;
  }
  std::size_t open = insert + 1;
  while (open < t.size() && !isPunct(t[open], "(")) {
    ++open;
  }
  const std::size_t close = open < t.size() ? tsql::matchParen(t, open) : kNone;
  if (close == kNone) {
    return std::nullopt;
  }
  RefillShape shape;
  std::size_t at = r.spans[insert].end;
  const std::size_t into = topWord(r, "into", at);
  // An into counts only before the column list; otherwise the target starts right after insert.
  if (into != kNone && into < open) {
    at = r.spans[into].end;
  }
  shape.target = textBetween(r, at, r.spans[open].begin);
  shape.columns = partsOf(r, open + 1, close, r.spans[open].end, r.spans[close].begin);
  const std::size_t select = topWord(r, "select", r.spans[close].begin);
  const std::size_t from = select == kNone ? kNone : topWord(r, "from", r.spans[select].begin);
  if (from == kNone) {
    return std::nullopt;
  }
  shape.exprs = partsOf(r, select + 1, from, r.spans[select].end, r.spans[from].begin);
  const std::size_t where = topWord(r, "where", r.spans[from].begin);
  if (where == kNone) {
    shape.from = textBetween(r, r.spans[from].end, sql.size());
  } else {
    shape.from = textBetween(r, r.spans[from].end, r.spans[where].begin);
    shape.where = textBetween(r, r.spans[where].end, sql.size());
  }
  // Checked last; refillModel pairs columns[i] with exprs[i] and relies on the counts being equal.
  if (shape.columns.size() != shape.exprs.size()) {
    return std::nullopt;
  }
  return shape;
}

// Each top-level part is split at its first blank or tab into name and trimmed rest, then the name
// at its first "..": "src..items a with (nolock), b" gives database "src", table "items", alias "a
// with (nolock)", then table "b" alone.
std::vector<SourceTable> fromTables(const std::string& from) {
  std::vector<SourceTable> out;
  for (const auto& item : splitTop(from)) {
    SourceTable t;
    const auto space = item.find_first_of(" \t");
    std::string name = item.substr(0, space);
    if (space != std::string::npos) {
      t.alias = trimmed(item.substr(space));
    }
    const auto dots = name.find("..");
    if (dots != std::string::npos) {
      t.database = name.substr(0, dots);
      name = name.substr(dots + 2);
    }
    t.table = name;
    out.push_back(std::move(t));
  }
  return out;
}

// Each name joined with its glued dots and names is one word, skipped when a '(' follows or when
// the whole lowered word is a keyword; it is split at its last dot, so "s.dbo.c" gives qualifier
// "s.dbo" and name "c", and "a + a" yields two references.
std::vector<ColumnRef> columnsOf(std::string_view expr) {
  static const std::set<std::string> kKeywords = {
      "case", "when", "then", "else", "end",    "is",      "null",   "not",    "and",  "or",
      "in",   "like", "as",   "with", "nolock", "between", "exists", "select", "from", "where"};
  const Reading r = readText(expr);
  const tsql::Tokens& t = r.tokens;
  std::vector<ColumnRef> out;
  for (std::size_t i = 0; i < t.size();) {
    // Variables are no columns, and digits glued to a number are its own.
    const bool glued = i > 0 && !t[i].space && t[i - 1].type == Tok::Number;
    if (!tsql::isName(t[i]) || t[i].text.front() == '@' || glued) {
      ++i;
      continue;
    }
    // A name with its qualifiers: names and dots with nothing between.
    std::string word = tsql::nameOf(t[i]);
    std::size_t end = i + 1;
    while (end < t.size() && !t[end].space && (tsql::isName(t[end]) || isPunct(t[end], "."))) {
      word += tsql::nameOf(t[end]);
      ++end;
    }
    const bool call = end < t.size() && isPunct(t[end], "(");
    i = end;
    if (call || kKeywords.count(lowered(word)) > 0) {
      continue;
    }
    ColumnRef ref;
    const auto dot = word.rfind('.');
    ref.name = dot == std::string::npos ? word : word.substr(dot + 1);
    ref.qualifier = dot == std::string::npos ? std::string() : word.substr(0, dot);
    if (!ref.name.empty()) {
      out.push_back(std::move(ref));
    }
  }
  return out;
}

// Copies `expr` piece by piece, putting `qualifier` and a dot before each word token equal to
// `name` with no glued dot before it and no glued dot or '(' after it: name "price", qualifier "a"
// turns "price + b.price + max(price)" into "a.price + b.price + max(a.price)".
std::string qualified(std::string_view expr, std::string_view name, std::string_view qualifier) {
  const Reading r = readText(expr);
  const tsql::Tokens& t = r.tokens;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].type != Tok::Word || !tsql::equalsNoCase(t[i].text, name)) {
      continue;
    }
    const bool afterDot = i > 0 && !t[i].space && isPunct(t[i - 1], ".");
    const bool beforeDotOrCall =
        i + 1 < t.size() && !t[i + 1].space && (isPunct(t[i + 1], ".") || isPunct(t[i + 1], "("));
    if (afterDot || beforeDotOrCall) {
      continue;
    }
    out.append(expr.substr(copied, r.spans[i].begin - copied));
    out.append(qualifier);
    out += '.';
    copied = r.spans[i].begin;
  }
  out.append(expr.substr(copied));
  return out;
}

}  // namespace cvt::preflight
