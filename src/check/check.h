#pragma once

// The pre-flight check: what a run of the chosen categories would meet on
// this target and this source, told before the run starts.
//
// Contract:
// - It takes a connected session, the source database's name, the keys of
//   the chosen categories (keys of categories(), in any order) and the
//   weighed items' option of the run, which changes the run's statements.
// - It is read-only: it sends reads only (the session's catalogue, plain
//   T-SQL selects), never a write, a schema change or a commit, so the
//   target and the source are left exactly as it found them. A run may
//   follow it on the same session.
// - It reports through its result, never an exception: a CheckReport whose
//   findings each name a category (or "run"), a severity and a reason. What
//   it cannot find out (a catalogue or a count it cannot read) is itself a
//   warning, so that an empty report always means "nothing found", never
//   "nothing looked at".
// - It reads the statements the run sends (the steps' own texts, through
//   the catalog of categories), parsed with the T-SQL tokenizer of
//   db/sqlite/tsql_syntax.h, and resolves their names as the database
//   would; it keeps no copy of its own of what the run does.
//
// Everything else in src/check/ is its parts, private to it: the reading of
// statement texts (sql_reading.h), the prediction of the run's writes
// (writes.h, predictor.h and the files that implement it) and the filters
// that let the database skip the rows that fit (filters.h). Only this
// header is for the rest of the program.

#include <string>
#include <utility>
#include <vector>

#include "db/session.h"

namespace cvt {

enum class CheckSeverity {
  WillFail,  // the run would stop at this category (or the whole run would)
  Warning,   // the run would go through, but something is not as it should be
};

// "will fail" or "warning".
const char* severityName(CheckSeverity severity);

// One thing found before a run: the category it concerns (a key of
// categories(), or "run" for what concerns every run), how bad it is, why.
// Findings about the rows a statement would write also name the table, the
// column (or the columns of a key), the rule broken, how many rows break it
// and up to three examples (a row's key and the value, quoted and cut);
// `text` says all of it in one sentence.
struct CheckFinding {
  CheckFinding() = default;
  CheckFinding(std::string category_, CheckSeverity severity_, std::string text_)
      : category(std::move(category_)), severity(severity_), text(std::move(text_)) {}

  std::string category;
  CheckSeverity severity = CheckSeverity::Warning;
  std::string text;
  std::string table;
  std::string column;
  std::string rule;
  long long rows = 0;
  std::vector<std::string> examples;
};

struct CheckReport {
  std::vector<CheckFinding> findings;
  bool willFail() const;
};

// Looks, without changing anything, for what would make a run of the
// `chosen` categories (keys of categories()) from `as_source` fail or go
// wrong: a missing source database, table or column, a missing target table
// or column, source values too long or too large for the target columns
// rights the login lacks, triggers of the suspended tables left switched
// off, and every value each statement of the run would write, held against
// the target's rules (see predictWrites). `subnoToNo` is the weighed items'
// option of the run, which changes its statements. The catalogue comes from the session
// (SQLCA.catalog()); the data questions are plain T-SQL reads. REQUIRES: SQLCA connected.
CheckReport checkConversion(Session& SQLCA, const std::string& as_source,
                            const std::vector<std::string>& chosen, bool subnoToNo = false);

// The findings as a table (category, severity, reason), then a verdict line.
std::string checkTable(const CheckReport& report);

// A finding of the check told in Chinese, for the window, whose operators
// read Chinese. Findings about written rows are told from their structured
// fields (table, column, rule, rows, examples); the others from the
// sentence the check wrote. A sentence of a shape not known here is given
// back unchanged, so that nothing the check found is ever left out.
std::string checkReasonZh(const CheckFinding& finding);

}  // namespace cvt
