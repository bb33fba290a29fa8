// The places each result column of a query is shown with (resultScales,
// after the functions are rewritten, before the operators are): a column
// of a decimal type shows its scale, as SQL Server sends '12.5000' for the
// 12.5 of a decimal(16,4), whatever form SQLite keeps the value in. Typed
// as the operators and the fitting type them; a column whose type is not
// known (a float, a text, an expression the types do not reach) is shown
// as stored. Leaves the tokens as they are.

#include <algorithm>

#include "db/sqlite/rewriter/forms_parts.h"
#include "db/sqlite/rewriter/rewriter.h"

namespace cvt::rewrite {

// The type of a CASE [b, e) (operandType asks it too): its results' (THEN
// and ELSE) type when they are numbers of a known type, a decimal when one
// of them is, with the largest scale among them, as SQL Server types the
// CASE.
Rewriter::ExprType Rewriter::caseType(std::size_t b, std::size_t e) const {
  ExprType out;
  std::size_t result = kNone;
  int depth = 0;
  const auto take = [&](std::size_t from, std::size_t to) {
    if (from >= to || (to == from + 1 && isKw(t_[from], "null"))) {
      return true;  // NULL takes the others' type
    }
    const ExprType t = exprType(from, to);
    if (t.kind != ExprType::Kind::Int && t.kind != ExprType::Kind::Decimal) {
      return false;
    }
    if (out.kind == ExprType::Kind::Unknown || t.isDecimal()) {
      const int scale = std::max(out.isDecimal() ? out.scale : 0, t.asDecimal().scale);
      const bool decimal = out.isDecimal() || t.isDecimal();
      out.kind = t.kind;
      out.precision = t.precision;
      out.scale = scale;
      if (decimal) {
        out.kind = ExprType::Kind::Decimal;
      }
    }
    return out.precision > 0;
  };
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
      if (result != kNone && !take(result, i)) {
        return {};
      }
      result = isKw(t_[i], "else") ? i + 1 : kNone;
    } else if (isKw(t_[i], "then")) {
      result = i + 1;
    }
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
  for (const auto& [b, e] : splitTop(parts.listBegin, parts.listEnd)) {
    const tsql::forms::Item item = tsql::forms::splitAlias(t_, b, e);
    const bool star = isPunct(t_[item.end - 1], "*") &&
                      (item.end == item.begin + 1 ||
                       (item.end == item.begin + 3 && isPunct(t_[item.begin + 1], ".")));
    if (!star) {
      columns.push_back(exprType(item.begin, item.end));
      continue;
    }
    // `*` over the one table of the FROM clause, or `t.*` over the table
    // the statement calls t.
    const TableColumns* table = nullptr;
    if (item.end == item.begin + 3) {
      const std::string qualifier = nameOf(t_[item.begin]);
      for (const SourceTable& source : operandTables_) {
        // A derived table is known by its decimal columns only: its `*`
        // is not known.
        const bool derived =
            std::any_of(derived_.begin(), derived_.end(),
                        [&](const TableColumns& d) { return &d == source.columns; });
        if (equalsNoCase(source.name, qualifier) && !derived) {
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
  // type together: a decimal with the largest scale among them.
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
      const auto number = [](const ExprType& t) {
        return t.kind == ExprType::Kind::Int || (t.isDecimal() && t.precision > 0);
      };
      for (std::size_t c = 0; c < merged.size(); ++c) {
        ExprType& m = merged[c];
        if (!number(m) || !number(columns[c])) {
          m = ExprType{};
        } else if (m.isDecimal() || columns[c].isDecimal()) {
          m.scale = std::max(m.asDecimal().scale, columns[c].asDecimal().scale);
          m.precision = std::max(m.precision, columns[c].precision);
          m.kind = ExprType::Kind::Decimal;
          m.rule = nullptr;
        }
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
