// The checks of a SELECT's own parts: its list, GROUP BY and the aliases
// its WHERE may not use (see forms.h).

#include <algorithm>
#include <optional>

#include "db/sqlite/rewriter/forms_parts.h"

namespace cvt::tsql::forms {

// `at` must be the SELECT keyword. DISTINCT/ALL and a TOP with its count (one token or a
// parenthesized group) and PERCENT/WITH TIES are passed before the list starts.
SelectParts parseSelect(const Tokens& t, std::size_t at) {
  SelectParts p;
  p.select = at;
  std::size_t i = at + 1;
  while (i < t.size() && isAnyKw(t[i], {"distinct", "all"})) {
    ++i;
  }
  if (i < t.size() && isKw(t[i], "top")) {
    ++i;
    if (i < t.size()) {
      i = skipGroup(t, i);
    }
    while (i < t.size() && isAnyKw(t[i], {"percent", "with", "ties"})) {
      ++i;
    }
  }
  p.listBegin = i;
  // Each clause runs to the next clause keyword of this select; the
  // clauses not looked at write into `ignored`.
  std::size_t ignored = kNone;
  // `end` points at the field that the next clause keyword closes; it starts at listEnd. Example:
  // in `select a from t where x = 1 order by a`, the list is [1,2), FROM is [3,4), WHERE is [5,8)
  // and ORDER BY is [10,11).
  std::size_t* end = &p.listEnd;
  while (i < t.size()) {
    // A ')' closes the enclosing subquery and a set operator starts the next select, so parsing
    // stops at either.
    if (isPunct(t[i], ")") || isAnyKw(t[i], {"union", "except", "intersect"})) {
      break;
    }
    std::size_t* nextBegin = nullptr;
    std::size_t* nextEnd = nullptr;
    std::size_t skip = 1;
    if (isKw(t[i], "from")) {
      nextBegin = &p.fromBegin;
      nextEnd = &p.fromEnd;
    } else if (isKw(t[i], "where")) {
      nextBegin = &p.whereBegin;
      nextEnd = &p.whereEnd;
    } else if (isKw(t[i], "group") && i + 1 < t.size() && isKw(t[i + 1], "by")) {
      nextBegin = &p.groupBegin;
      nextEnd = &p.groupEnd;
      skip = 2;
    } else if (isKw(t[i], "order") && i + 1 < t.size() && isKw(t[i + 1], "by")) {
      nextBegin = &p.orderBegin;
      nextEnd = &p.orderEnd;
      skip = 2;
    } else if (isAnyKw(t[i], {"having", "into", "option"})) {
      nextBegin = &ignored;
      nextEnd = &ignored;
    }
    if (nextBegin != nullptr) {
      *end = i;
      *nextBegin = i + skip;
      end = nextEnd;
      i += skip;
      continue;
    }
    // Groups are jumped over, so the FROM or WHERE of a nested subquery never ends a clause here.
    i = skipGroup(t, i);
  }
  *end = i;
  return p;
}

Item splitAlias(const Tokens& t, std::size_t b, std::size_t e) {
  // `expr AS name` or `expr AS 'text'` needs at least three tokens.
  if (e - b >= 3 && isKw(t[e - 2], "as") && (isName(t[e - 1]) || t[e - 1].type == Tok::String)) {
    return {b, e - 2, nameOf(t[e - 1])};
  }
  // `value alias`: a name right after a complete operand.
  if (e - b >= 2 && isName(t[e - 1]) && !isKeyword(t[e - 1])) {
    const Token& before = t[e - 2];
    // A bare alias is taken only after a token that can end an operand. So `price * qty total`
    // gives the alias total, but in `- x` or `not x` the x stays the expression.
    const bool operandEnds = (isName(before) && !isKeyword(before)) || isKw(before, "end") ||
                             before.type == Tok::String || before.type == Tok::Number ||
                             isPunct(before, ")");
    if (operandEnds) {
      return {b, e - 1, nameOf(t[e - 1])};
    }
  }
  return {b, e, {}};
}

namespace {

// One table of a FROM list, with its declared columns when known.
struct TableRef {
  std::string schema;
  std::string name;
  std::string alias;            // empty when none
  const TableColumns* columns;  // null when unknown (or a derived table)
};

// Runs the select-list, GROUP BY, alias and DISTINCT/ORDER BY checks on each SELECT of the
// statement, rewriting `name = value` items on the way.
class Selects {
 public:
  Selects(Tokens& t, const DeclaredTypes* types) : t_(t), types_(types) {}

  bool check(std::string& error) {
    // Last select first, so that rewriting one leaves the places of the
    // ones before it as they were.
    for (std::size_t s = t_.size(); s-- > 0;) {
      if (isKw(t_[s], "select") && !checkSelect(s, error)) {
        return false;
      }
    }
    return true;
  }

 private:
  // A SELECT with an empty list has nothing to check.
  bool checkSelect(std::size_t at, std::string& error) {
    SelectParts p = parseSelect(t_, at);
    if (p.listBegin == kNone || p.listEnd == kNone || p.listBegin >= p.listEnd) {
      return true;
    }
    auto items = splitTop(t_, p.listBegin, p.listEnd);
    // `name = value` names the column; rewritten from the last item on.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      const auto [b, e] = *it;
      // Example: `select total = a + b` becomes `select a + b AS total`. A string on the left
      // becomes a quoted name, its outer quote characters dropped. Items are rewritten from the
      // last one, so earlier items keep their positions.
      if (e - b >= 3 && (isName(t_[b]) || t_[b].type == Tok::String) && !isKeyword(t_[b]) &&
          isPunct(t_[b + 1], "=")) {
        Token alias = t_[b];
        if (alias.type == Tok::String) {
          alias = Token{Tok::Quoted, quoteName(alias.text.substr(1, alias.text.size() - 2)), true};
        }
        Tokens value(t_.begin() + static_cast<std::ptrdiff_t>(b + 2),
                     t_.begin() + static_cast<std::ptrdiff_t>(e));
        value.front().space = t_[b].space;
        value.push_back(word("AS"));
        alias.space = true;
        value.push_back(alias);
        t_.erase(t_.begin() + static_cast<std::ptrdiff_t>(b),
                 t_.begin() + static_cast<std::ptrdiff_t>(e));
        t_.insert(t_.begin() + static_cast<std::ptrdiff_t>(b), value.begin(), value.end());
      }
    }
    // The rewrite changed token positions, so the clauses and items are found again.
    p = parseSelect(t_, at);
    items = splitTop(t_, p.listBegin, p.listEnd);
    // A comparison or predicate keyword left at an item's top level fails. Example: `select 1 = 1`
    // starts with a Number, so it was not rewritten, and it fails near '='. CASE groups are
    // skipped, so their WHEN conditions pass.
    for (const auto& [b, e] : items) {
      for (std::size_t i = b; i < e; i = skipGroup(t_, i)) {
        if (isComparison(t_[i])) {
          error = "Incorrect syntax near '" + t_[i].text + "'.";
          return false;
        }
        if (isAnyKw(t_[i], {"is", "like", "in", "between", "exists", "not"})) {
          error = "Incorrect syntax near the keyword '" + lowered(t_[i].text) + "'.";
          return false;
        }
      }
    }
    const std::vector<TableRef> tables = fromTables(p);
    return checkGroupBy(p, items, tables, error) && checkAliases(p, items, tables, error) &&
           checkDistinctOrder(p, items, error);
  }

  // With DISTINCT, each ORDER BY item is one of the list's: its position,
  // its alias, its expression, or the column it names under any qualifier
  // (the rows that DISTINCT merged have no single value of anything else).
  bool checkDistinctOrder(const SelectParts& p,
                          const std::vector<std::pair<std::size_t, std::size_t>>& items,
                          std::string& error) const {
    // DISTINCT must directly follow the SELECT keyword for this check to run.
    if (p.orderBegin == kNone || !isKw(t_[p.select + 1], "distinct")) {
      return true;
    }
    std::vector<std::string> known;
    for (const auto& [b, e] : items) {
      const Item item = splitAlias(t_, b, e);
      // Keys are in text()'s normalized form. Each item adds its expression and its alias, and,
      // when the item is exactly one column reference, that column's bare name.
      known.push_back(text(t_, item.begin, item.end));
      if (!item.alias.empty()) {
        known.push_back(lowered(item.alias) + ' ');
      }
      if (const auto ref = columnAt(item.begin, item.end); ref && ref->end == item.end) {
        known.push_back(lowered(ref->name) + ' ');
      }
    }
    for (auto [b, e] : splitTop(t_, p.orderBegin, p.orderEnd)) {
      // A trailing ASC or DESC is not part of the key.
      if (e > b + 1 && isAnyKw(t_[e - 1], {"asc", "desc"})) {
        --e;
      }
      if (e == b + 1 && t_[b].type == Tok::Number) {
        continue;  // a position, checked by the engine
      }
      std::string key = text(t_, b, e);
      // An ORDER BY item that is one column reference is keyed by its bare name. Example: `select
      // distinct a.x from t order by x` finds "x " among the known keys.
      if (const auto ref = columnAt(b, e); ref && ref->end == e) {
        key = lowered(ref->name) + ' ';
      }
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        error = "ORDER BY items must appear in the select list if SELECT DISTINCT is specified.";
        return false;
      }
    }
    return true;
  }

  std::vector<TableRef> fromTables(const SelectParts& p) const {
    std::vector<TableRef> out;
    if (p.fromBegin == kNone) {
      return out;
    }
    // After a comma or JOIN a table is expected. After a table and its alias, or after ON, tokens
    // are skipped until the next comma or JOIN.
    bool expectTable = true;
    for (std::size_t i = p.fromBegin; i < p.fromEnd;) {
      if (isPunct(t_[i], ",") || isKw(t_[i], "join")) {
        expectTable = true;
        ++i;
        continue;
      }
      if (isKw(t_[i], "on")) {
        expectTable = false;
        ++i;
        continue;
      }
      if (!expectTable) {
        i = skipGroup(t_, i);
        continue;
      }
      expectTable = false;
      TableRef ref{{}, {}, {}, nullptr};
      if (isPunct(t_[i], "(")) {
        i = skipGroup(t_, i);
        // A derived table keeps null columns, which makes checkAliases stand aside.
        ref.name = "(derived)";
      } else if (isName(t_[i])) {
        if (i + 2 < p.fromEnd && isPunct(t_[i + 1], ".") && isName(t_[i + 2])) {
          ref.schema = nameOf(t_[i]);
          ref.name = nameOf(t_[i + 2]);
          i += 3;
        } else {
          ref.name = nameOf(t_[i]);
          ++i;
        }
        if (types_ != nullptr) {
          ref.columns = types_->find(ref.schema, ref.name);
        }
      } else {
        ++i;
        continue;
      }
      if (i < p.fromEnd && isKw(t_[i], "as")) {
        ++i;
      }
      // The alias is the next name after an optional AS that is no keyword or clause keyword.
      if (i < p.fromEnd && isName(t_[i]) && !isKeyword(t_[i]) && !isClauseKeyword(t_[i])) {
        ref.alias = nameOf(t_[i]);
        ++i;
      }
      out.push_back(std::move(ref));
    }
    return out;
  }

  // A column reference at `i` (name, or qualifier.name): its qualifier and
  // name, and the index past it; nullopt when none starts there.
  struct ColumnRef {
    std::string qualifier;
    std::string name;
    std::size_t end;
  };
  // The tail of a dotted name and a function name give nullopt. For a longer dotted name, only the
  // last qualifier is kept: `s.t.c` gives qualifier t and name c, with `end` past c.
  std::optional<ColumnRef> columnAt(std::size_t i, std::size_t e) const {
    if (!isName(t_[i]) || isKeyword(t_[i]) || (i > 0 && isPunct(t_[i - 1], "."))) {
      return std::nullopt;
    }
    if (i + 1 < e && isPunct(t_[i + 1], "(")) {
      return std::nullopt;  // a function
    }
    std::size_t j = i;
    std::string qualifier;
    while (j + 2 < e && isPunct(t_[j + 1], ".") && isName(t_[j + 2])) {
      qualifier = nameOf(t_[j]);
      j += 2;
    }
    return ColumnRef{qualifier, nameOf(t_[j]), j + 1};
  }

  // Each token is lowercased and followed by one space, and quoted names are unquoted. So `[A] +
  // b` and `a+b` both give "a + b ", and expressions can be compared as strings.
  static std::string text(const Tokens& t, std::size_t b, std::size_t e) {
    std::string out;
    for (std::size_t i = b; i < e; ++i) {
      out += lowered(t[i].type == Tok::Quoted ? nameOf(t[i]) : t[i].text);
      out += ' ';
    }
    return out;
  }

  bool checkGroupBy(const SelectParts& p,
                    const std::vector<std::pair<std::size_t, std::size_t>>& items,
                    const std::vector<TableRef>& tables, std::string& error) const {
    std::vector<std::string> groupTexts;
    std::vector<std::string> groupColumns;  // lower-case names of grouped columns
    if (p.groupBegin != kNone) {
      // A GROUP BY item with no column reference, such as `group by 1`, fails. An item that is
      // exactly one column adds that column's lowercased name, without its qualifier.
      for (const auto& [b, e] : splitTop(t_, p.groupBegin, p.groupEnd)) {
        bool column = false;
        for (std::size_t i = b; i < e; ++i) {
          if (const auto ref = columnAt(i, e)) {
            column = true;
            if (ref->end == e && i == b) {
              groupColumns.push_back(lowered(ref->name));
            }
          }
        }
        if (!column) {
          error =
              "Each GROUP BY expression must contain at least one column that is not an outer "
              "reference.";
          return false;
        }
        groupTexts.push_back(text(t_, b, e));
      }
    }
    bool grouped = p.groupBegin != kNone;
    for (const auto& [b, e] : items) {
      // The select is grouped when it has a GROUP BY or when any list item has an aggregate call
      // at its own top level.
      for (std::size_t i = b; i < e && !grouped; i = skipGroup(t_, i)) {
        grouped = isAggregate(t_[i]) && i + 1 < e && isPunct(t_[i + 1], "(");
      }
    }
    if (!grouped) {
      return true;
    }
    for (const auto& [ib, ie] : items) {
      const Item item = splitAlias(t_, ib, ie);
      // An item whose text equals a GROUP BY expression is grouped as a whole.
      if (std::find(groupTexts.begin(), groupTexts.end(), text(t_, item.begin, item.end)) !=
          groupTexts.end()) {
        continue;
      }
      for (std::size_t i = item.begin; i < item.end;) {
        // Aggregate arguments and subqueries are passed over. Every other column must be a grouped
        // column, matched by name alone.
        if (isAggregate(t_[i]) && i + 1 < item.end && isPunct(t_[i + 1], "(")) {
          i = skipGroup(t_, i + 1);
          continue;
        }
        if (startsSubquery(t_, i)) {
          i = skipGroup(t_, i);
          continue;
        }
        const auto ref = columnAt(i, item.end);
        if (!ref) {
          ++i;
          continue;
        }
        if (std::find(groupColumns.begin(), groupColumns.end(), lowered(ref->name)) ==
            groupColumns.end()) {
          std::string table = ref->qualifier;
          // An unqualified column is reported under the first table's alias, or its name. Example:
          // `select a, b from t group by a` gives "Column 't.b' is invalid ...".
          if (table.empty() && !tables.empty()) {
            table = tables.front().alias.empty() ? tables.front().name : tables.front().alias;
          }
          error = "Column '" + (table.empty() ? std::string() : table + ".") + ref->name +
                  "' is invalid in the select list because it is not contained in either an "
                  "aggregate function or the GROUP BY clause.";
          return false;
        }
        i = ref->end;
      }
    }
    return true;
  }

  // An alias of the select list named in WHERE or GROUP BY, where no table
  // of the select has such a column.
  bool checkAliases(const SelectParts& p,
                    const std::vector<std::pair<std::size_t, std::size_t>>& items,
                    const std::vector<TableRef>& tables, std::string& error) const {
    std::vector<std::string> aliases;
    for (const auto& [b, e] : items) {
      if (const Item item = splitAlias(t_, b, e); !item.alias.empty()) {
        aliases.push_back(lowered(item.alias));
      }
    }
    // When there is no alias or table, or any table's columns are unknown, the check is left to
    // the engine.
    if (aliases.empty() || tables.empty() ||
        std::any_of(tables.begin(), tables.end(),
                    [](const TableRef& r) { return r.columns == nullptr; })) {
      return true;  // columns unknown: leave it to the engine
    }
    for (const auto& [b, e] :
         {std::pair{p.whereBegin, p.whereEnd}, std::pair{p.groupBegin, p.groupEnd}}) {
      if (b == kNone) {
        continue;
      }
      for (std::size_t i = b; i < e;) {
        if (startsSubquery(t_, i)) {
          i = skipGroup(t_, i);
          continue;
        }
        const auto ref = columnAt(i, e);
        if (!ref) {
          ++i;
          continue;
        }
        const std::string name = lowered(ref->name);
        // Only an unqualified name that equals an alias and that no table declares fails. Example:
        // `select a + 1 as n from t where n > 2` gives "Invalid column name 'n'." when t has no
        // column n.
        if (ref->qualifier.empty() &&
            std::find(aliases.begin(), aliases.end(), name) != aliases.end() &&
            std::none_of(tables.begin(), tables.end(),
                         [&](const TableRef& r) { return r.columns->find(name) != nullptr; })) {
          error = "Invalid column name '" + ref->name + "'.";
          return false;
        }
        i = ref->end;
      }
    }
    return true;
  }

  Tokens& t_;
  const DeclaredTypes* types_;
};

}  // namespace

// Runs the checks above on every SELECT of `t`, rewriting `t` in place; false with `error` set at
// the first SELECT refused.
bool checkSelects(Tokens& t, const DeclaredTypes* types, std::string& error) {
  return Selects(t, types).check(error);
}

}  // namespace cvt::tsql::forms
