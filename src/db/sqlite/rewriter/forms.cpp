/*
 * Checks a tokenized statement against T-SQL forms that SQLite accepts but SQL Server refuses, and
 * rewrites a few whose meaning differs. The helpers in `forms` test keywords and jump over
 * parenthesized groups and CASE…END blocks, so each scan sees one nesting level at a time.
 * checkForms runs checkIs, the Conditions check, checkPseudoColumns, checkSelects and
 * wrapScalarSubqueries in that order and stops at the first failure. The last two modify the
 * tokens. typedSums and compareLiterals are separate rewrite passes that look up declared column
 * types through columnRuleOf.
 */
#include "db/sqlite/rewriter/forms.h"

#include <algorithm>

#include "db/sqlite/rewriter/forms_parts.h"

namespace cvt::tsql {

namespace forms {

// Only Word tokens can match, compared case-insensitively, so a string or quoted name spelled like
// a keyword never counts as one.
bool isAnyKw(const Token& t, std::initializer_list<std::string_view> words) {
  return t.type == Tok::Word && std::any_of(words.begin(), words.end(), [&](std::string_view w) {
           return equalsNoCase(t.text, w);
         });
}

bool isAggregate(const Token& t) {
  return isAnyKw(t, {"count", "sum", "min", "max", "avg", "count_big", "stdev", "stdevp", "var",
                     "varp", "string_agg", "checksum_agg"});
}

bool isKeyword(const Token& t) {
  return isAnyKw(
      t, {"select",    "distinct", "all",    "top",       "percent", "ties",  "from",    "where",
          "group",     "by",       "having", "order",     "asc",     "desc",  "union",   "except",
          "intersect", "case",     "when",   "then",      "else",    "end",   "and",     "or",
          "not",       "is",       "null",   "like",      "escape",  "in",    "between", "exists",
          "as",        "on",       "join",   "inner",     "left",    "right", "full",    "outer",
          "cross",     "with",     "any",    "some",      "set",     "into",  "values",  "update",
          "delete",    "insert",   "over",   "partition", "collate"});
}

bool isComparison(const Token& t) {
  return t.type == Tok::Punct &&
         (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" ||
          t.text == "<=" || t.text == ">=");
}

// Counts CASE/END nesting from `at` and returns the END that brings the count back to zero.
// Parenthesized groups are jumped over with matchParen, so a CASE inside a subquery never changes
// the count, and an unmatched '(' gives kNone. Example: in `case when a then case when b then 1
// end end`, the depth goes 1, 2, back to 1 at the first END, and reaches 0 at the second, which is
// returned.
std::size_t caseEnd(const Tokens& t, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < t.size(); ++i) {
    if (isKw(t[i], "case")) {
      ++depth;
    } else if (isKw(t[i], "end") && --depth == 0) {
      return i;
    } else if (isPunct(t[i], "(")) {
      const std::size_t close = matchParen(t, i);
      if (close == kNone) {
        return kNone;
      }
      i = close;
    }
  }
  return kNone;
}

// When the group at `i` has no match, only one token is passed, so the scanning loops that call
// this always make progress.
std::size_t skipGroup(const Tokens& t, std::size_t i) {
  std::size_t close = kNone;
  if (isPunct(t[i], "(")) {
    close = matchParen(t, i);
  } else if (isKw(t[i], "case")) {
    close = caseEnd(t, i);
  }
  return close == kNone ? i + 1 : close + 1;
}

bool startsSubquery(const Tokens& t, std::size_t open) {
  return isPunct(t[open], "(") && open + 1 < t.size() &&
         (isKw(t[open + 1], "select") || isKw(t[open + 1], "with"));
}

// Inner groups are passed whole by skipGroup, so a stop word or ')' is only seen at the range's
// own depth. Any ')' met there must close a parenthesis opened before `from`.
std::size_t rangeEnd(const Tokens& t, std::size_t from, std::size_t to,
                     std::initializer_list<std::string_view> stops) {
  std::size_t i = from;
  while (i < to) {
    if (isPunct(t[i], ")") || isAnyKw(t[i], stops)) {
      return i;
    }
    i = skipGroup(t, i);
  }
  return to;
}

}  // namespace forms

using namespace forms;  // NOLINT(google-build-using-namespace): this pass's own helpers

namespace {

// The check appends the text of the token near the condition's end and a closing "'.".
constexpr const char* kNotACondition =
    "An expression of non-boolean type specified in a context where a condition is expected, "
    "near '";

// --------------------------------------------------------------- conditions

class Conditions {
 public:
  // Holds a reference, so the token vector must outlive this object and stay unchanged while check
  // runs.
  explicit Conditions(const Tokens& t) : t_(t) {}

  // Every place that takes a condition must hold one.
  bool check(std::string& error) {
    // Each keyword that takes a condition defines a range [b, e) that must pass isCondition.
    // Ranges end at the next clause keyword of the same depth.
    for (std::size_t i = 0; i < t_.size(); ++i) {
      std::size_t b = kNone;
      std::size_t e = kNone;
      if (isKw(t_[i], "where")) {
        b = i + 1;
        e = rangeEnd(t_, b, t_.size(),
                     {"group", "order", "having", "union", "except", "intersect"});
      } else if (isKw(t_[i], "having")) {
        b = i + 1;
        e = rangeEnd(t_, b, t_.size(), {"order", "union", "except", "intersect"});
      } else if (isKw(t_[i], "on")) {
        b = i + 1;
        e = rangeEnd(t_, b, t_.size(),
                     {"join", "inner", "left", "right", "full", "cross", "where", "group", "order",
                      "having", "union", "except", "intersect", "on"});
      } else if (isKw(t_[i], "when") && searchedWhen(i)) {
        b = i + 1;
        e = rangeEnd(t_, b, t_.size(), {"then"});
      } else if (isKw(t_[i], "iif") && i + 1 < t_.size() && isPunct(t_[i + 1], "(")) {
        const std::size_t close = matchParen(t_, i + 1);
        if (close == kNone) {
          // An IIF with an unmatched '(' is not checked.
          continue;
        }
        b = i + 2;
        e = splitTop(t_, b, close).front().second;
      }
      if (b != kNone && !isCondition(b, e)) {
        // The error names the token where the condition ends, or the last token when it runs to
        // the end. Example: `select * from t where 1` gives "... near '1'."
        const Token& near = e < t_.size() ? t_[e] : t_[e - 1];
        error = kNotACondition + near.text + "'.";
        return false;
      }
    }
    return true;
  }

 private:
  // True when the WHEN at `at` belongs to a CASE without an operand.
  bool searchedWhen(std::size_t at) const {
    // Walks backward at the WHEN's own depth. An unmatched '(' means the enclosing group started
    // with no CASE at that level, so the answer is false.
    int depth = 0;
    for (std::size_t i = at; i-- > 0;) {
      if (isPunct(t_[i], ")")) {
        ++depth;
      } else if (isPunct(t_[i], "(")) {
        if (depth-- == 0) {
          return false;
        }
      } else if (depth == 0 && isKw(t_[i], "end")) {
        // A nested CASE closed before this WHEN: step over it.
        int nested = 1;
        while (i-- > 0 && nested > 0) {
          if (isKw(t_[i], "end")) {
            ++nested;
          } else if (isKw(t_[i], "case")) {
            --nested;
          }
        }
      } else if (depth == 0 && isKw(t_[i], "case")) {
        // CASE directly followed by WHEN has no operand, so the CASE is a searched one.
        return isKw(t_[i + 1], "when");
      }
    }
    return false;
  }

  // An empty range fails, so a WHERE followed directly by GROUP fails. Example: `a between 1 and 2
  // and b = 3`. BETWEEN sets the flag, and the first AND only clears it. The second AND splits the
  // range into the atoms `a between 1 and 2` and `b = 3`.
  bool isCondition(std::size_t b, std::size_t e) const {
    if (b >= e) {
      return false;
    }
    // Split at OR and AND (the AND of a BETWEEN belongs to it).
    std::size_t start = b;
    bool between = false;
    std::size_t i = b;
    while (i < e) {
      if (isKw(t_[i], "between")) {
        between = true;
      } else if (isKw(t_[i], "or") || (isKw(t_[i], "and") && !between)) {
        if (!isAtom(start, i)) {
          return false;
        }
        start = i + 1;
      } else if (isKw(t_[i], "and")) {
        between = false;
      }
      i = skipGroup(t_, i);
    }
    return isAtom(start, e);
  }

  // Leading NOTs are dropped. A range wholly inside one parenthesis is checked again as a
  // condition, unless it is a subquery, which is a value. Anything else needs a comparison or a
  // predicate keyword at its top level, so `where 1` or `where (select 1)` fails.
  bool isAtom(std::size_t b, std::size_t e) const {
    while (b < e && isKw(t_[b], "not")) {
      ++b;
    }
    if (b >= e) {
      return false;
    }
    if (isPunct(t_[b], "(") && matchParen(t_, b) == e - 1) {
      return !startsSubquery(t_, b) && isCondition(b + 1, e - 1);
    }
    for (std::size_t i = b; i < e; i = skipGroup(t_, i)) {
      if (isComparison(t_[i]) || isAnyKw(t_[i], {"is", "like", "in", "between", "exists"})) {
        return true;
      }
    }
    return false;
  }

  const Tokens& t_;
};

// ------------------------------------------------------------------- IS

// IS takes NULL (or DISTINCT FROM), with or without NOT; SQLite's `v is
// 'a'`, an equality that holds for two NULLs, is no T-SQL.
bool checkIs(const Tokens& t, std::string& error) {
  // Example: `v is not null` passes, while `v is 'a'` finds a String where NULL or DISTINCT must
  // be and fails.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!isKw(t[i], "is")) {
      continue;
    }
    std::size_t k = i + 1;
    if (k < t.size() && isKw(t[k], "not")) {
      ++k;
    }
    if (k >= t.size() || !isAnyKw(t[k], {"null", "distinct"})) {
      error = "Incorrect syntax near the keyword 'is'.";
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------ words that are no columns

// rowid, oid, true and false: SQLite's, unless a table named in the
// statement has a column of that name.
bool checkPseudoColumns(const Tokens& t, const DeclaredTypes* types, std::string& error) {
  // A word followed by '(' is a function call and is left alone.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!isAnyKw(t[i], {"rowid", "_rowid_", "oid", "true", "false"}) ||
        (i + 1 < t.size() && isPunct(t[i + 1], "("))) {
      continue;
    }
    bool declared = false;
    if (types != nullptr) {
      // Each name not preceded by '.' is tried as a table, as schema.table when a dotted name
      // follows. The word is declared when any such table has a column of that lowercased name.
      // With no declared types, every such word fails.
      for (std::size_t k = 0; k < t.size() && !declared; ++k) {
        if (!isName(t[k]) || (k > 0 && isPunct(t[k - 1], "."))) {
          continue;
        }
        const bool qualified = k + 2 < t.size() && isPunct(t[k + 1], ".") && isName(t[k + 2]);
        const TableColumns* table =
            qualified ? types->find(nameOf(t[k]), nameOf(t[k + 2])) : types->find("", nameOf(t[k]));
        declared = table != nullptr && table->find(lowered(t[i].text)) != nullptr;
      }
    }
    if (!declared) {
      error = "Invalid column name '" + t[i].text + "'.";
      return false;
    }
  }
  return true;
}

// ----------------------------------------------------------- scalar subqueries

// The clause keyword that governs position `at` at its own depth.
const Token* governingKeyword(const Tokens& t, std::size_t at) {
  // Walks backward at the depth of `at`. It gives null when it reaches the '(' that opens that
  // depth, or the statement's start, before finding one of the listed keywords.
  int depth = 0;
  for (std::size_t i = at; i-- > 0;) {
    if (isPunct(t[i], ")")) {
      ++depth;
    } else if (isPunct(t[i], "(")) {
      if (depth-- == 0) {
        return nullptr;
      }
    } else if (depth == 0 &&
               isAnyKw(t[i], {"select", "from", "join", "where", "on", "set", "values", "group",
                              "order", "having", "when", "then", "else", "into"})) {
      return &t[i];
    }
  }
  return nullptr;
}

// A subquery used as a value becomes
//   (SELECT tsql_single(tsql_v) FROM (SELECT value AS tsql_v ...)) COLLATE TSQL
// so that a second row fails as on SQL Server; the collation is the one
// every text of the server has.
bool wrapScalarSubqueries(Tokens& t, std::string& error) {
  // Scans from the end, so a subquery is wrapped before any subquery that encloses it, and
  // rewriting leaves the positions still to be visited unchanged.
  for (std::size_t open = t.size(); open-- > 0;) {
    // Only `(select` is wrapped; `(with` is not.
    if (!startsSubquery(t, open) || !isKw(t[open + 1], "select")) {
      continue;
    }
    // Here the subquery is a set, a table or an operand of a set operator rather than a value, so
    // it is not wrapped.
    if (open == 0 || isAnyKw(t[open - 1], {"in", "exists", "from", "join", "as", "any", "all",
                                           "some", "union", "except", "intersect"})) {
      continue;
    }
    if (isPunct(t[open - 1], ",")) {
      const Token* kw = governingKeyword(t, open);
      if (kw != nullptr && isAnyKw(*kw, {"from", "join"})) {
        continue;  // a derived table of a FROM list
      }
    }
    if (isPunct(t[open - 1], ")") || (isName(t[open - 1]) && !isKeyword(t[open - 1]))) {
      continue;  // an insert's column list, or a call
    }
    const std::size_t close = matchParen(t, open);
    if (close == kNone) {
      continue;
    }
    // The subquery's own select list must close inside these parentheses.
    const SelectParts p = parseSelect(t, open + 1);
    if (p.listEnd == kNone || p.listEnd > close) {
      continue;
    }
    const auto items = splitTop(t, p.listBegin, p.listEnd);
    // More than one top-level item is refused now, as SQL Server refuses it (Msg 116).
    if (items.size() != 1) {
      error =
          "Only one expression can be specified in the select list when the subquery is not "
          "introduced with EXISTS.";
      return false;
    }
    const Item item = splitAlias(t, items[0].first, items[0].second);
    // A bare `*` list is left unwrapped.
    if (item.end - item.begin == 1 && isPunct(t[item.begin], "*")) {
      continue;
    }
    Tokens inner(t.begin() + static_cast<std::ptrdiff_t>(open + 1),
                 t.begin() + static_cast<std::ptrdiff_t>(close));
    // The value is named by the item's alias, which its ORDER BY may use,
    // else tsql_v.
    Token name = word("tsql_v");
    // The item's alias names the value only when the item ends in a name, as in `max(a) m` or
    // `max(a) as m`. A string alias keeps tsql_v.
    if (!item.alias.empty() && isName(t[items[0].second - 1])) {
      name = t[items[0].second - 1];
      name.space = true;
    }
    // The alias tokens are replaced by `AS name`. Example: `(select max(a) m from t)` becomes
    // `(SELECT tsql_single(m) FROM ( select max(a) AS m from t)) COLLATE TSQL`.
    const std::size_t itemEnd = items[0].second - (open + 1);
    inner.erase(inner.begin() + static_cast<std::ptrdiff_t>(item.end - (open + 1)),
                inner.begin() + static_cast<std::ptrdiff_t>(itemEnd));
    const std::size_t at = item.end - (open + 1);
    inner.insert(inner.begin() + static_cast<std::ptrdiff_t>(at), {word("AS"), name});
    Token argument = name;
    argument.space = false;
    // The new '(' takes the spacing of the '(' it replaces.
    Tokens wrapped{punct("(", t[open].space),
                   word("SELECT"),
                   word("tsql_single"),
                   punct("("),
                   argument,
                   punct(")"),
                   word("FROM"),
                   punct("(", true)};
    wrapped.insert(wrapped.end(), inner.begin(), inner.end());
    wrapped.push_back(punct(")"));
    wrapped.push_back(punct(")"));
    wrapped.push_back(word("COLLATE"));
    wrapped.push_back(word("TSQL"));
    t.erase(t.begin() + static_cast<std::ptrdiff_t>(open),
            t.begin() + static_cast<std::ptrdiff_t>(close + 1));
    t.insert(t.begin() + static_cast<std::ptrdiff_t>(open), wrapped.begin(), wrapped.end());
  }
  return true;
}

// The declared rule of the column that [b, e) names alone (name or
// qualifier.name) among the statement's tables; null when it names none.
const ColumnRule* columnRuleOf(const Tokens& t, std::size_t b, std::size_t e,
                               const DeclaredTypes* types) {
  // Only a single non-keyword name or a qualifier.name of exactly three tokens can name a column;
  // any other range gives null.
  if (types == nullptr || b == kNone || b >= e || !isName(t[b]) || isKeyword(t[b])) {
    return nullptr;
  }
  std::string qualifier;
  std::string column = nameOf(t[b]);
  if (e - b == 3 && isPunct(t[b + 1], ".") && isName(t[b + 2])) {
    qualifier = column;
    column = nameOf(t[b + 2]);
  } else if (e - b != 1) {
    return nullptr;
  }
  const ColumnRule* found = nullptr;
  // Every name after FROM, JOIN, UPDATE, INTO or a comma is tried as a table. Names that are no
  // declared table are dropped by the lookup.
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (!isAnyKw(t[i - 1], {"from", "join", "update", "into"}) && !isPunct(t[i - 1], ",")) {
      continue;
    }
    if (!isName(t[i])) {
      continue;
    }
    std::string schema;
    std::string name = nameOf(t[i]);
    std::size_t k = i + 1;
    if (k + 1 < t.size() && isPunct(t[k], ".") && isName(t[k + 1])) {
      schema = name;
      name = nameOf(t[k + 1]);
      k += 2;
    }
    const TableColumns* columns = types->find(schema, name);
    if (columns == nullptr) {
      continue;
    }
    if (k < t.size() && isKw(t[k], "as")) {
      ++k;
    }
    // The alias is the next name after an optional AS that is no keyword; without one, the table's
    // own name is the alias.
    const std::string alias =
        k < t.size() && isName(t[k]) && !isKeyword(t[k]) && !isClauseKeyword(t[k]) ? nameOf(t[k])
                                                                                   : name;
    // A qualified column only matches a table whose alias or name equals the qualifier.
    if (!qualifier.empty() && !equalsNoCase(qualifier, alias) && !equalsNoCase(qualifier, name)) {
      continue;
    }
    // When several tables have the column, the last one found wins; no ambiguity is reported.
    if (const ColumnRule* rule = columns->find(column)) {
      found = rule;
    }
  }
  return found;
}

}  // namespace

void typedSums(Tokens& t, const DeclaredTypes* types) {
  // `i + 3 < t.size()` leaves room for at least `sum ( x )`. A `.sum(` is a qualified call and is
  // skipped.
  for (std::size_t i = 0; i + 3 < t.size(); ++i) {
    if (!isKw(t[i], "sum") || !isPunct(t[i + 1], "(") || (i > 0 && isPunct(t[i - 1], "."))) {
      continue;
    }
    const std::size_t close = matchParen(t, i + 1);
    if (close == kNone) {
      continue;
    }
    // The argument must be exactly a column declared as an integer.
    const ColumnRule* rule = columnRuleOf(t, i + 2, close, types);
    if (rule == nullptr || rule->kind != ColumnRule::Kind::Integer) {
      continue;
    }
    // Example: `sum(qty)` with qty declared int becomes `tsql_sum_int(qty, 4)`; with bigint, the
    // added argument is 8. The insertion lies after `i`, so the scan continues past it.
    t[i].text = "tsql_sum_int";
    t.insert(t.begin() + static_cast<std::ptrdiff_t>(close),
             {punct(","), number(rule->bytes == 8 ? "8" : "4")});
  }
}

void compareLiterals(Tokens& t, const DeclaredTypes* types) {
  if (t.empty() || isAnyKw(t[0], {"create", "drop", "alter"})) {
    return;
  }
  const Tokens collate{word("COLLATE"), word("TSQL")};
  // Scans backward, so tokens inserted after `i` are never visited.
  for (std::size_t i = t.size(); i-- > 0;) {
    if (t[i].type != Tok::String) {
      continue;
    }
    // The comparison and the column on its other side, if a column is there.
    const auto plainName = [&](std::size_t k) {
      return k < t.size() && isName(t[k]) && !isKeyword(t[k]);
    };
    std::size_t otherBegin = kNone;
    std::size_t otherEnd = kNone;
    // Literal on the left: the column after the comparison is `col` or `q.col`, and otherEnd is
    // past it.
    if (i + 1 < t.size() && isComparison(t[i + 1])) {
      if (plainName(i + 2)) {
        otherBegin = i + 2;
        otherEnd = i + 3 < t.size() && isPunct(t[i + 3], ".") && plainName(i + 4) ? i + 5 : i + 3;
      }
    } else if (i > 0 && isComparison(t[i - 1])) {
      const Token* kw = governingKeyword(t, i - 1);
      // A comparison governed by SET is an assignment, and its literal stays as it is.
      if (kw != nullptr && isKw(*kw, "set")) {
        continue;  // an assignment
      }
      // `col = 'x'` when col is not the tail of a dotted name; otherwise `q.col = 'x'`. When
      // neither matches, otherBegin stays kNone, columnRuleOf gives null, and the literal gets the
      // collation.
      if (i >= 2 && plainName(i - 2) && !(i >= 3 && isPunct(t[i - 3], "."))) {
        otherBegin = i - 2;
        otherEnd = i - 1;
      } else if (i >= 4 && plainName(i - 2) && isPunct(t[i - 3], ".") && plainName(i - 4)) {
        otherBegin = i - 4;
        otherEnd = i - 1;
      }
    } else {
      continue;
    }
    const ColumnRule* rule = columnRuleOf(t, otherBegin, otherEnd, types);
    if (rule != nullptr && rule->kind == ColumnRule::Kind::Datetime) {
      // Beside a datetime column, the literal becomes `tsql_fit_datetime('x')`. The call's name
      // takes the literal's leading space, and the literal inside the parenthesis gets none.
      const Tokens call{word("tsql_fit_datetime"), punct("("), t[i], punct(")")};
      Token first = call.front();
      first.space = t[i].space;
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(i));
      t.insert(t.begin() + static_cast<std::ptrdiff_t>(i), call.begin(), call.end());
      t[i].space = first.space;
      t[i + 2].space = false;
      continue;
    }
    // Any other compared literal is followed by `COLLATE TSQL`.
    t.insert(t.begin() + static_cast<std::ptrdiff_t>(i + 1), collate.begin(), collate.end());
  }
}

bool checkForms(Tokens& t, const DeclaredTypes* types, std::string& error) {
  if (t.empty() || isAnyKw(t[0], {"create", "drop", "alter"})) {
    return true;
  }
  // The order matters: the read-only checks run first, then checkSelects, which rewrites `name =
  // value` items before its own checks. The tokens may therefore already be changed when
  // checkSelects or wrapScalarSubqueries returns false.
  return checkIs(t, error) && Conditions(t).check(error) && checkPseudoColumns(t, types, error) &&
         checkSelects(t, types, error) && wrapScalarSubqueries(t, error);
}

}  // namespace cvt::tsql
