// The places each result column of a query is shown with (resultScales,
// after the functions are rewritten, before the operators are): a column
// of a decimal type shows its scale, as SQL Server sends '12.5000' for the
// 12.5 of a decimal(16,4), whatever form SQLite keeps the value in. Typed
// as the operators and the fitting type them, through the columns of
// derived tables and VALUES tables; a column whose type is not known (a
// float, a text, an expression the types do not reach) is shown as stored.
// Leaves the tokens as they are.

#include <algorithm>

#include "db/sqlite/rewriter/forms_parts.h"
#include "db/sqlite/rewriter/rewriter.h"

namespace cvt::rewrite {

// The type two numbers take together (a UNION's column, a VALUES column,
// the results of a CASE): an int when both are, else a decimal with the
// larger scale; unknown unless both are numbers of a known type.
Rewriter::ExprType Rewriter::mergeNumbers(const ExprType& a, const ExprType& b) {
  const auto number = [](const ExprType& t) {
    return t.kind == ExprType::Kind::Int || (t.isDecimal() && t.precision > 0);
  };
  if (!number(a) || !number(b)) {
    return {};
  }
  ExprType out;
  out.kind = a.isDecimal() || b.isDecimal() ? ExprType::Kind::Decimal : ExprType::Kind::Int;
  out.precision = std::max(a.precision, b.precision);
  out.scale = std::max(a.asDecimal().scale, b.asDecimal().scale);
  return out;
}

// The type of the values [b, e) that stand as one result (a CASE's THEN,
// a row of VALUES): merged with `out` unless it is a bare NULL, which takes
// the others' type. `first` is true until a value has been taken.
void Rewriter::takeResult(std::size_t b, std::size_t e, ExprType& out, bool& first) const {
  if (b >= e || (e == b + 1 && isKw(t_[b], "null"))) {
    return;
  }
  const ExprType t = exprType(b, e);
  out = first ? t : mergeNumbers(out, t);
  first = false;
}

// The type of a CASE [b, e) (operandType asks it too): its results' (THEN
// and ELSE) type, as SQL Server types the CASE when they are numbers.
Rewriter::ExprType Rewriter::caseType(std::size_t b, std::size_t e) const {
  ExprType out;
  bool first = true;
  std::size_t result = kNone;
  int depth = 0;
  for (std::size_t i = b + 1; i < e; ++i) {
    if (isPunct(t_[i], "(")) {
      i = matchParen(i);
      continue;
    }
    if (isKw(t_[i], "case")) {
      ++depth;
      continue;
    }
    if (depth > 0) {  // a nested CASE, whose words are its own
      if (isKw(t_[i], "end")) {
        --depth;
      }
      continue;
    }
    if (isKw(t_[i], "when") || isKw(t_[i], "else") || isKw(t_[i], "end")) {
      if (result != kNone) {
        takeResult(result, i, out, first);
      }
      result = isKw(t_[i], "else") ? i + 1 : kNone;
    } else if (isKw(t_[i], "then")) {
      result = i + 1;
    }
  }
  return out;
}

// The derived tables of the FROM clause [from, to), `(select ...) alias`,
// with their columns' names and types; a VALUES table (which reaches here
// as `(SELECT column1 AS a ... FROM (VALUES ...)) alias`) types each
// column by all its rows.
std::vector<Rewriter::DerivedColumns> Rewriter::derivedColumns(std::size_t from,
                                                               std::size_t to) const {
  std::vector<DerivedColumns> out;
  for (std::size_t i = from; i + 1 < to; ++i) {
    if (!isPunct(t_[i], "(")) {
      continue;
    }
    const std::size_t close = matchParen(i);
    if (!isKw(t_[i + 1], "select") || close == kNone || close + 1 >= to) {
      i = close == kNone ? i : close;
      continue;
    }
    std::size_t alias = close + 1;
    if (isKw(t_[alias], "as")) {
      ++alias;
    }
    if (alias >= to || !isName(t_[alias])) {
      i = close;
      continue;
    }
    DerivedColumns table{nameOf(t_[alias]), {}};
    const tsql::forms::SelectParts inner = tsql::forms::parseSelect(t_, i + 1);
    const bool values = inner.fromBegin != kNone && inner.fromBegin + 1 < close &&
                        isPunct(t_[inner.fromBegin], "(") &&
                        isKw(t_[inner.fromBegin + 1], "values");
    for (const auto& [b, e] : splitTop(inner.listBegin, inner.listEnd)) {
      const tsql::forms::Item item = tsql::forms::splitAlias(t_, b, e);
      const std::string name = !item.alias.empty() ? item.alias : nameOf(t_[item.end - 1]);
      ExprType type;
      if (values && item.end == item.begin + 1 && t_[item.begin].text.rfind("column", 0) == 0) {
        const auto n = static_cast<std::size_t>(std::atoi(t_[item.begin].text.c_str() + 6));
        bool first = true;
        const std::size_t valuesClose = matchParen(inner.fromBegin);
        for (std::size_t k = inner.fromBegin + 2; k < valuesClose; k = matchParen(k) + 1) {
          if (isPunct(t_[k], ",")) {
            ++k;
          }
          if (k >= valuesClose || !isPunct(t_[k], "(")) {
            break;
          }
          const auto row = splitTop(k + 1, matchParen(k));
          if (n == 0 || n > row.size()) {
            first = true;
            break;
          }
          takeResult(row[n - 1].first, row[n - 1].second, type, first);
        }
        if (first) {
          type = {};
        }
      } else {
        type = exprType(item.begin, item.end);
      }
      table.columns.emplace_back(name, type);
    }
    out.push_back(std::move(table));
    i = close;
  }
  return out;
}

// The columns of a query's select list at `select`, in order, as scales
// (-1: shown as stored); false when a `*` stands for columns not known.
bool Rewriter::selectScales(std::size_t select, std::vector<ExprType>& columns) const {
  const tsql::forms::SelectParts parts = tsql::forms::parseSelect(t_, select);
  if (parts.listBegin == kNone || parts.listEnd == kNone || parts.listBegin >= parts.listEnd) {
    return false;
  }
  const std::vector<DerivedColumns> derived = parts.fromBegin == kNone
                                                  ? std::vector<DerivedColumns>{}
                                                  : derivedColumns(parts.fromBegin, parts.fromEnd);
  for (const auto& [b, e] : splitTop(parts.listBegin, parts.listEnd)) {
    const tsql::forms::Item item = tsql::forms::splitAlias(t_, b, e);
    const bool star = isPunct(t_[item.end - 1], "*") &&
                      (item.end == item.begin + 1 ||
                       (item.end == item.begin + 3 && isPunct(t_[item.begin + 1], ".")));
    const std::string qualifier = item.end == item.begin + 3 ? nameOf(t_[item.begin]) : "";
    if (!star) {
      ExprType type = exprType(item.begin, item.end);
      // A column of a derived table, by its name (and the table's).
      const bool name = isName(t_[item.end - 1]) &&
                        (item.end == item.begin + 1 ||
                         (item.end == item.begin + 3 && isPunct(t_[item.begin + 1], ".")));
      for (const DerivedColumns& table : derived) {
        for (const auto& [column, columnType] : table.columns) {
          if (type.kind == ExprType::Kind::Unknown && name &&
              (qualifier.empty() || equalsNoCase(qualifier, table.name)) &&
              equalsNoCase(column, nameOf(t_[item.end - 1]))) {
            type = columnType;
          }
        }
      }
      columns.push_back(type);
      continue;
    }
    // `*` over the one table of the FROM clause, or `t.*` over the table
    // the statement calls t.
    const auto starOver = [&](const std::string& name) -> bool {
      for (const DerivedColumns& table : derived) {
        if (name.empty() || equalsNoCase(name, table.name)) {
          for (const auto& column : table.columns) {
            columns.push_back(column.second);
          }
          return true;
        }
      }
      return false;
    };
    const TableColumns* table = nullptr;
    if (!qualifier.empty()) {
      if (starOver(qualifier)) {
        continue;
      }
      for (const SourceTable& source : operandTables_) {
        // A derived table is known by its decimal columns only: its `*`
        // is not known.
        const bool isDerived =
            std::any_of(derived_.begin(), derived_.end(),
                        [&](const TableColumns& d) { return &d == source.columns; });
        if (equalsNoCase(source.name, qualifier) && !isDerived) {
          table = source.columns;
        }
      }
    } else if (parts.fromBegin != kNone) {
      const auto name = tableName(parts.fromBegin);
      std::size_t end = name ? name->end : kNone;
      if (end != kNone && end < parts.fromEnd && isKw(t_[end], "as")) {
        ++end;
      }
      if (end != kNone && end < parts.fromEnd && isName(t_[end])) {
        ++end;
      }
      if (name && end == parts.fromEnd && ctx_.types) {
        table = ctx_.types->find(name->schema, name->name);
      } else if (derived.size() == 1 && isPunct(t_[parts.fromBegin], "(") &&
                 matchParen(parts.fromBegin) + 3 >= parts.fromEnd && starOver("")) {
        continue;
      }
    }
    if (table == nullptr) {
      return false;
    }
    for (const auto& column : table->columns) {
      columns.push_back(typeOfRule(&column.second));
    }
  }
  return true;
}

bool Rewriter::resultScales() {
  scales_.clear();
  if (t_.empty() || !isKw(t_[0], "select")) {
    return true;
  }
  // Every select of a UNION, EXCEPT or INTERSECT gives the columns their
  // type together.
  std::vector<ExprType> merged;
  std::size_t select = 0;
  while (select != kNone) {
    std::vector<ExprType> columns;
    if (!selectScales(select, columns) || (!merged.empty() && columns.size() != merged.size())) {
      return true;
    }
    if (merged.empty()) {
      merged = std::move(columns);
    } else {
      for (std::size_t c = 0; c < merged.size(); ++c) {
        merged[c] = mergeNumbers(merged[c], columns[c]);
      }
    }
    std::size_t next = kNone;
    for (const auto& word : {"union", "except", "intersect"}) {
      next = std::min(next, findTop(word, select + 1, t_.size()));
    }
    if (next != kNone && next + 1 < t_.size() && isKw(t_[next + 1], "all")) {
      ++next;
    }
    select = next == kNone ? kNone : next + 1;
    if (select != kNone && (select >= t_.size() || !isKw(t_[select], "select"))) {
      return true;  // a parenthesised select: left as stored
    }
  }
  for (const ExprType& column : merged) {
    scales_.push_back(shownScale(column));
  }
  if (std::all_of(scales_.begin(), scales_.end(), [](int s) { return s < 0; })) {
    scales_.clear();
  }
  return true;
}

}  // namespace cvt::rewrite
