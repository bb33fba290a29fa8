// The pre-flight check held against the run it predicts: one random change
// to the schema of the typed demo target or source per trial, then the check
// and a real run on the same copy. Every run that fails must have been
// predicted, and every run that completes must have been let through.
//
// CHECK_TRIALS sets the number of trials (default 10, enough for CI) and
// CHECK_SEED the seed (default 2026), CHECK_DEMO_SEED the demo data's seed
// (default 5); a failure names the seed and trial.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "check/check.h"
#include "demo/generator.h"
#include "steps/catalog.h"
#include "support/db_folder.h"
#include "support/odbc_sqlite.h"
#include "support/raw_db.h"
#include "support/recording_run_ui.h"

namespace cvt {
namespace {

constexpr const char* kTargetTables[] = {
    "t_bd_item_info", "t_bd_item_cls", "t_bd_base_code", "t_bd_supcust_info", "t_bd_cust_type",
    "t_rm_vip_type", "t_rm_vip_info", "t_rm_vip_consume", "t_rm_vip_good_flow",
    "t_rm_saving_plus_record", "t_rm_spec_price", "t_rm_cashier", "t_im_flow", "t_pc_branch_price",
    // emptied only, or only read
    "t_im_branch_stock", "t_bd_branch_info", "t_sys_system"};
constexpr const char* kSourceTables[] = {
    "bi_t_item_info", "bi_t_item_cls",    "bi_t_region_info", "bi_t_supcust_info", "pos_t_vip_type",
    "pos_t_vip_info", "pos_t_spec_price", "pos_t_cashier",    "ic_t_branch_stock"};

long envNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// The check on a connection of its own, which it leaves as it found it.
CheckReport checkOn(test::DbFolder& db, const std::string& source,
                    const std::vector<std::string>& chosen, bool subno = false) {
  auto session = db.connect();
  CheckReport report = checkConversion(*session, source, chosen, subno);
  session->rollback();
  session->disconnect();
  return report;
}

// A real run on a connection of its own.
RunReport runOn(test::DbFolder& db, const RunChoice& choice, test::RecordingRunUi& ui) {
  auto session = db.connect();
  RunReport run = runConversion(*session, ui, choice);
  closeSession(*session);
  return run;
}

using test::RawDb;
using Column = test::RawColumn;

// Applies one random change to the database `file`; returns what it did, or
// "" when the drawn change does not apply (a column of no such type, an
// index the rows already break).
std::string applyChange(std::mt19937& rng, const std::string& file, const std::string& table,
                        bool target) {
  RawDb db(file);
  const auto columns = db.columns(table);
  if (columns.empty()) {
    return {};
  }
  auto pick = [&](auto&& fits) -> const Column* {
    std::vector<const Column*> candidates;
    for (const auto& c : columns) {
      if (fits(c)) {
        candidates.push_back(&c);
      }
    }
    if (candidates.empty()) {
      return nullptr;
    }
    return candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(rng)];
  };
  auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  const std::regex width(R"(^(n?(?:var)?char)\((\d+)\)$)", std::regex::icase);
  const std::regex decimal(R"(^(decimal|numeric)\((\d+),(\d+)\)$)", std::regex::icase);
  std::smatch m;
  // Changes of the source that a run notices are those that take something
  // away or let in values the target may not take; the others are drawn for
  // the target.
  const int kind = target ? draw(0, 6) : draw(5, 8);
  auto someRow = [&]() {
    const auto n = db.rows("SELECT count(*) FROM " + table);
    const int count = n.empty() ? 0 : std::stoi(n[0][0]);
    return count == 0 ? std::string()
                      : "(SELECT rowid FROM " + table + " LIMIT 1 OFFSET " +
                            std::to_string(draw(0, count - 1)) + ")";
  };
  switch (kind) {
    case 0: {  // a text column narrowed
      const Column* c = pick([&](const Column& x) {
        return std::regex_match(x.type, m, width) && std::stoi(m[2]) > 1;
      });
      if (c == nullptr || !std::regex_match(c->type, m, width)) {
        return {};
      }
      const int n = draw(1, std::stoi(m[2]) - 1);
      const std::string to = std::string(m[1]) + "(" + std::to_string(n) + ")";
      return db.rewrite(table, "\\b" + c->name + R"(\s+n?(?:var)?char\(\d+\))", c->name + " " + to)
                 ? table + "." + c->name + " narrowed to " + to
                 : "";
    }
    case 1: {  // a decimal's precision cut
      const Column* c = pick([&](const Column& x) {
        return std::regex_match(x.type, m, decimal) && std::stoi(m[2]) > std::stoi(m[3]) + 1;
      });
      if (c == nullptr || !std::regex_match(c->type, m, decimal)) {
        return {};
      }
      const int scale = std::stoi(m[3]);
      const int p = draw(scale + 1, std::min(std::stoi(m[2]) - 1, scale + 5));
      const std::string to =
          std::string(m[1]) + "(" + std::to_string(p) + "," + std::to_string(scale) + ")";
      return db.rewrite(table, "\\b" + c->name + R"(\s+(decimal|numeric)\(\d+,\d+\))",
                        c->name + " " + to)
                 ? table + "." + c->name + " cut to " + to
                 : "";
    }
    case 2: {  // NOT NULL added
      const Column* c = pick([](const Column& x) { return !x.notNull && !x.key; });
      if (c == nullptr) {
        return {};
      }
      return db.rewrite(table, "\\b" + c->name + R"(\s+([A-Za-z]+(\(\d+(,\d+)?\))?))",
                        c->name + " $1 NOT NULL")
                 ? table + "." + c->name + " made NOT NULL"
                 : "";
    }
    case 3: {  // a unique index
      const Column* c = pick([](const Column& x) { return !x.key; });
      if (c == nullptr) {
        return {};
      }
      // Now and then over two columns, the second one drawn apart.
      const Column* d = draw(0, 2) == 0 ? pick([&](const Column& x) { return !x.key; }) : nullptr;
      const std::string names = c->name + (d != nullptr && d != c ? ", " + d->name : "");
      return db.exec("CREATE UNIQUE INDEX ux_trial ON " + table + " (" + names + ")")
                 ? "unique index on " + table + " (" + names + ")"
                 : "";
    }
    case 4: {  // a CHECK constraint
      const Column* c = pick([](const Column& x) { return !x.key; });
      if (c == nullptr) {
        return {};
      }
      static const char* kTexts[] = {"'1001'", "'0001'", "'00'",       "'0'",        "'A'",
                                     "'PD'",   "'1'",    "'3'",        "'exp'",      "'B'",
                                     "''",     "'C'",    "'数据转入'", "'数据导入'", "'02'"};
      static const char* kNumbers[] = {"0", "1", "100", "10000"};
      const bool number =
          std::regex_search(c->type, std::regex("dec|num|int|money", std::regex::icase));
      const std::string clause =
          number ? c->name + (draw(0, 1) == 0 ? " < " : " >= ") + kNumbers[draw(0, 3)]
                 : c->name + " <> " + kTexts[draw(0, static_cast<int>(std::size(kTexts)) - 1)];
      return db.rewrite(table, R"(\)\s*$)", ", CHECK (" + clause + "))")
                 ? table + " CHECK (" + clause + ")"
                 : "";
    }
    case 5: {  // a column renamed away
      const Column* c = pick([](const Column& x) { return !x.key; });
      if (c == nullptr) {
        return {};
      }
      return db.exec("ALTER TABLE " + table + " RENAME COLUMN " + c->name + " TO " + c->name +
                     "_gone")
                 ? table + "." + c->name + " renamed away"
                 : "";
    }
    case 6:  // the table renamed away
      return db.exec("ALTER TABLE " + table + " RENAME TO " + table + "_gone")
                 ? table + " renamed away"
                 : "";
    case 7: {  // a column widened, and one of its values made that wide
      const Column* c = pick([&](const Column& x) {
        return std::regex_match(x.type, m, width) || std::regex_match(x.type, m, decimal);
      });
      const std::string row = someRow();
      if (c == nullptr || row.empty()) {
        return {};
      }
      std::string to;
      std::string value;
      std::string shown;
      if (std::regex_match(c->type, m, width)) {
        const int n = std::stoi(m[2]) + draw(1, 10);
        to = std::string(m[1]) + "(" + std::to_string(n) + ")";
        // As wide as the column now takes, and no other row's value.
        value = "substr('" + std::string(static_cast<std::size_t>(n), 'W') + "' || rowid, -" +
                std::to_string(n) + ")";
        shown = std::to_string(n) + " characters long";
        if (!db.rewrite(table, "\\b" + c->name + R"(\s+n?(?:var)?char\(\d+\))",
                        c->name + " " + to)) {
          return {};
        }
      } else if (std::regex_match(c->type, m, decimal)) {
        const int precision = std::stoi(m[2]) + draw(1, 6);
        const int whole = std::min(precision - std::stoi(m[3]), 15);
        to = std::string(m[1]) + "(" + std::to_string(precision) + "," + std::string(m[3]) + ")";
        value = "1" + std::string(static_cast<std::size_t>(whole - 1), '0');
        shown = value;
        if (!db.rewrite(table, "\\b" + c->name + R"(\s+(decimal|numeric)\(\d+,\d+\))",
                        c->name + " " + to)) {
          return {};
        }
      }
      RawDb widened(file);
      return widened.exec("UPDATE " + table + " SET " + c->name + " = " + value +
                          " WHERE rowid = " + row)
                 ? table + "." + c->name + " widened to " + to + ", one value " + shown
                 : "";
    }
    default: {  // the primary key dropped, and a row doubled
      const std::string row = someRow();
      if (row.empty() || !db.rewrite(table, R"(,?\s*PRIMARY KEY\s*(\([^)]*\))?)", "") ||
          !db.exec("PRAGMA writable_schema=ON") ||
          !db.exec("DELETE FROM sqlite_master WHERE type='index' AND tbl_name='" + table +
                   "' AND name LIKE 'sqlite_autoindex%'") ||
          !db.exec("PRAGMA writable_schema=OFF")) {
        return {};
      }
      RawDb unkeyed(file);
      return unkeyed.exec("INSERT INTO " + table + " SELECT * FROM " + table +
                          " WHERE rowid = " + row)
                 ? table + " without its primary key, one row doubled"
                 : "";
    }
  }
}

TEST(CheckPredictsRun, RandomSchemaChangesOfTheTypedDemo) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the catalogue of a SQLite file is not read through ODBC";
  }
  const long trials = envNumber("CHECK_TRIALS", 10);
  const auto seed = static_cast<std::uint32_t>(envNumber("CHECK_SEED", 2026));
  test::DbFolder base;
  DemoOptions options;
  options.folder = base.path();
  options.seed = static_cast<std::uint64_t>(envNumber("CHECK_DEMO_SEED", 5));
  ASSERT_TRUE(generateDemo(options).ok);

  std::mt19937 rng(seed);
  long applied = 0;
  long failedRuns = 0;
  long missed = 0;
  long falseAlarms = 0;
  std::string problems;
  for (long trial = 0; trial < trials; ++trial) {
    test::DbFolder copy;
    copy.copyFrom(base);
    const bool target = std::uniform_int_distribution<int>(0, 3)(rng) != 0;
    const std::string table = target ? kTargetTables[std::uniform_int_distribution<std::size_t>(
                                           0, std::size(kTargetTables) - 1)(rng)]
                                     : kSourceTables[std::uniform_int_distribution<std::size_t>(
                                           0, std::size(kSourceTables) - 1)(rng)];
    const bool pro = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    const std::string source = pro ? "dravik_pro" : "dravik_std";
    const std::string change =
        applyChange(rng, copy.file(target ? "tillexv8" : source), table, target);
    const bool subno = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    if (change.empty()) {
      continue;
    }
    ++applied;
    // Mostly every category; now and then a few of them, as an operator
    // may tick them.
    const bool some = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
    decltype(RunChoice::ticked) ticked{};
    std::vector<std::string> chosen;
    while (chosen.empty()) {
      for (std::size_t i = 0; i < ticked.size(); ++i) {
        ticked[i] = !some || std::uniform_int_distribution<int>(0, 2)(rng) == 0;
        if (ticked[i]) {
          chosen.emplace_back(categories()[i].key);
        }
      }
    }
    const CheckReport check = checkOn(copy, source, chosen, subno);
    test::RecordingRunUi ui;
    RunChoice choice;
    choice.rb_1 = pro;
    choice.ticked = ticked;
    choice.cbx_subno_to_no = subno;
    const RunReport run = runOn(copy, choice, ui);
    const bool failed = run.outcome != RunOutcome::Completed || run.failureShown ||
                        run.verificationFlagged() || run.branchPriceFailed;
    failedRuns += failed ? 1 : 0;
    if (failed != check.willFail()) {
      (failed ? missed : falseAlarms) += 1;
      std::string messages;
      for (const auto& t : ui.texts()) {
        messages += "    " + t + "\n";
      }
      problems += std::string(failed ? "missed" : "false alarm") + " (seed " +
                  std::to_string(seed) + ", trial " + std::to_string(trial) + ", " + source +
                  ", weighed items " + (subno ? "ticked" : "unticked") + ", " +
                  (some ? std::to_string(chosen.size()) + " categories" : "every category") +
                  "): " + change + "\n  run:\n" + messages + "  check:\n" + checkTable(check) +
                  "\n";
    }
  }
  std::printf("%ld changes applied, %ld runs failed, %ld missed, %ld false alarms\n", applied,
              failedRuns, missed, falseAlarms);
  EXPECT_EQ(missed, 0) << problems;
  EXPECT_EQ(falseAlarms, 0) << problems;
  EXPECT_GT(applied, trials / 2);
}

// The writes the check used to miss, one schema change each: literals of
// the statements, values that come from earlier statements of the run, and
// rules other than width. Each is found under its category, with the table,
// the column and the rule.
TEST(CheckPredictsRun, WritesOnceMissedAreFound) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the catalogue of a SQLite file is not read through ODBC";
  }
  test::DbFolder base;
  DemoOptions options;
  options.folder = base.path();
  options.seed = 5;
  ASSERT_TRUE(generateDemo(options).ok);
  struct Case {
    const char* table;
    const char* from;  // pattern of the CREATE text, or "" for `to` as a statement
    const char* to;
    const char* category;
    const char* column;
    const char* rule;
  };
  const Case cases[] = {
      {"t_rm_cashier", R"(cashier_grant varchar\(40\))", "cashier_grant varchar(10)", "cashier",
       "cashier_grant", "varchar(10)"},
      {"t_im_flow", R"(oper_id varchar\(10\))", "oper_id varchar(3)", "stock", "oper_id",
       "varchar(3)"},
      {"t_im_flow", R"(\bbranch_no varchar\(10\))", "branch_no varchar(3)", "stock", "branch_no",
       "varchar(3)"},
      {"t_bd_base_code", R"(code_type varchar\(20\))", "code_type varchar(3)", "pp", "code_type",
       "varchar(3)"},
      {"t_rm_saving_plus_record", R"(card_id varchar\(20\))", "card_id varchar(5)", "vip",
       "card_id", "varchar(5)"},
      {"t_rm_vip_consume", R"(card_id varchar\(20\))", "card_id varchar(5)", "vip", "card_id",
       "varchar(5)"},
      {"t_rm_vip_good_flow", R"(vgf_vip_num DECIMAL\(16,4\))", "vgf_vip_num DECIMAL(6,4)", "vip",
       "vgf_vip_num", "decimal(6,4)"},
      {"t_bd_supcust_info", R"(settle_branch varchar\(10\))", "settle_branch varchar(10) NOT NULL",
       "supcust", "settle_branch", "NOT NULL"},
      {"t_rm_vip_type", R"(memo varchar\(100\))", "memo varchar(100) NOT NULL", "vip", "memo",
       "NOT NULL"},
      {"t_rm_vip_good_flow", "",
       "DELETE FROM t_rm_vip_good_flow; CREATE UNIQUE INDEX ux_flag ON t_rm_vip_good_flow "
       "(vgf_flag)",
       "vip", "vgf_flag", "unique index ux_flag (vgf_flag)"},
      // The clock is one value for all rows of a statement, and for the
      // quick statements of a loop alike.
      {"t_rm_saving_plus_record", "",
       "CREATE UNIQUE INDEX ux_date ON t_rm_saving_plus_record (oper_date)", "vip", "oper_date",
       "unique index ux_date (oper_date)"},
      {"t_rm_vip_good_flow", "", "CREATE UNIQUE INDEX ux_date ON t_rm_vip_good_flow (vgf_date)",
       "vip", "vgf_date", "unique index ux_date (vgf_date)"},
      {"t_im_flow", "", "CREATE UNIQUE INDEX ux_date ON t_im_flow (oper_date)", "stock",
       "oper_date", "unique index ux_date (oper_date)"},
  };
  for (const Case& c : cases) {
    test::DbFolder copy;
    copy.copyFrom(base);
    {
      RawDb db(copy.file("tillexv8"));
      ASSERT_TRUE(*c.from == '\0' ? db.exec(c.to) : db.rewrite(c.table, c.from, c.to)) << c.to;
    }
    auto session = copy.connect();
    const CheckReport report = checkConversion(*session, "dravik_pro", {c.category});
    session->rollback();
    bool found = false;
    for (const auto& f : report.findings) {
      found = found || (f.category == c.category && f.severity == CheckSeverity::WillFail &&
                        f.table == c.table && f.column == c.column && f.rule == c.rule &&
                        f.rows > 0 && !f.examples.empty() && f.examples.size() <= 3);
    }
    EXPECT_TRUE(found) << c.to << "\n" << checkTable(report);
  }
}

// The check leaves rows unread where the source's declared types, its
// unique keys and its collation vouch for them. Each case breaks one of
// those premises in the source so that the run fails: the check must then
// read the rows and find what the run trips on.
TEST(CheckPredictsRun, SourcesThatNoLongerVouchForTheirRowsAreRead) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the catalogue of a SQLite file is not read through ODBC";
  }
  test::DbFolder base;
  DemoOptions options;
  options.folder = base.path();
  options.seed = 5;
  ASSERT_TRUE(generateDemo(options).ok);
  struct Case {
    const char* what;
    const char* from;  // pattern of pos_t_vip_info's CREATE text
    const char* to;
    const char* then;  // run on the changed file, reopened
    const char* table;
    const char* column;
    const char* rule;
  };
  const Case cases[] = {
      {"a card number wider than the target's", R"(card_id varchar\(20\))", "card_id varchar(30)",
       "UPDATE pos_t_vip_info SET card_id = 'C' || substr('000000000000000000000000000' || rowid, "
       "-27) WHERE rowid = 1",
       "t_rm_vip_info", "card_id", "varchar(20)"},
      {"a balance too long once enciphered", R"(card_balance DECIMAL\(16,4\))",
       "card_balance DECIMAL(22,4)",
       "UPDATE pos_t_vip_info SET card_balance = 10000000000000000 WHERE rowid = 1",
       "t_rm_vip_info", "residual_amt", "varchar(20)"},
      {"a card number twice, the primary key dropped", R"(\s*PRIMARY KEY)", "",
       "PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE type='index' AND "
       "tbl_name='pos_t_vip_info'; PRAGMA writable_schema=OFF",
       "t_rm_vip_info", "card_id", "primary key (card_id)"},
      {"card numbers apart only by a trailing blank, compared byte by byte",
       R"(card_id varchar\(20\) COLLATE TSQL)", "card_id varchar(20) COLLATE BINARY",
       "REINDEX pos_t_vip_info", "t_rm_vip_info", "card_id", "primary key (card_id)"},
  };
  for (const Case& c : cases) {
    test::DbFolder copy;
    copy.copyFrom(base);
    {
      RawDb db(copy.file("dravik_pro"));
      ASSERT_TRUE(db.rewrite("pos_t_vip_info", c.from, c.to)) << c.what;
    }
    {
      RawDb db(copy.file("dravik_pro"));
      ASSERT_TRUE(db.exec(c.then)) << c.what;
      if (std::string(c.rule).rfind("primary key", 0) == 0) {
        // A second card of the same number, as the dropped key or the
        // byte-wise comparison lets in.
        const bool blank = std::string(c.to).find("BINARY") != std::string::npos;
        ASSERT_TRUE(db.exec(std::string("CREATE TEMP TABLE twin AS SELECT * FROM pos_t_vip_info "
                                        "WHERE rowid = 1; UPDATE twin SET card_id = card_id || ") +
                            (blank ? "' '" : "''") +
                            "; INSERT INTO pos_t_vip_info SELECT * FROM twin"))
            << c.what;
      }
    }
    const CheckReport report = checkOn(copy, "dravik_pro", {"vip"});
    bool found = false;
    for (const auto& f : report.findings) {
      found =
          found || (f.category == "vip" && f.severity == CheckSeverity::WillFail &&
                    f.table == c.table && f.column == c.column && f.rule == c.rule && f.rows > 0);
    }
    EXPECT_TRUE(found) << c.what << "\n" << checkTable(report);
    test::RecordingRunUi ui;
    RunChoice choice;
    choice.rb_1 = true;
    choice.ticked.fill(true);
    const RunReport run = runOn(copy, choice, ui);
    EXPECT_TRUE(run.outcome != RunOutcome::Completed || run.failureShown) << c.what;
  }
}

// Without an index on t_bd_item_info (item_clsno) the class renumbering's
// item moves each read the whole item table: a warning gives their number.
TEST(CheckPredictsRun, SlowClassRenumberingIsAWarningWithItsMoves) {
  test::DbFolder db;
  DemoOptions options;
  options.folder = db.path();
  options.seed = 5;
  ASSERT_TRUE(generateDemo(options).ok);
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the catalogue of a SQLite file is not read through ODBC";
  }
  const std::string slow = "has no index on item_clsno";
  auto count = [&](const CheckReport& report) {
    int n = 0;
    for (const auto& f : report.findings) {
      n += f.text.find(slow) != std::string::npos && f.severity == CheckSeverity::Warning &&
                   f.category == "cls" && f.rows > 0
               ? 1
               : 0;
    }
    return n;
  };
  {
    auto session = db.connect();
    EXPECT_EQ(count(checkConversion(*session, "dravik_pro", {"cls"})), 0);
  }
  db.exec("tillexv8", "DROP INDEX ix_item_info_clsno");
  auto session = db.connect();
  const CheckReport report = checkConversion(*session, "dravik_pro", {"cls"});
  EXPECT_EQ(count(report), 1) << checkTable(report);
  EXPECT_FALSE(report.willFail()) << checkTable(report);
}

// With the box ticked the weighed items swap one at a time, and an item
// whose new number is taken keeps its own: in the default demo several
// weighed items have sub-number '0', one of which gets it. The check must
// follow that, or the branch-price fill seems to give one number twice.
TEST(CheckPredictsRun, RefusedWeighedSwapsKeepTheirNumbers) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the catalogue of a SQLite file is not read through ODBC";
  }
  test::DbFolder db;
  DemoOptions options;
  options.folder = db.path();
  ASSERT_TRUE(generateDemo(options).ok);
  const CheckReport report = checkOn(db, "dravik_pro", {"item"}, true);
  EXPECT_FALSE(report.willFail()) << checkTable(report);
  const bool warned =
      std::any_of(report.findings.begin(), report.findings.end(), [](const auto& f) {
        return f.category == "item" && f.severity == CheckSeverity::Warning &&
               f.table == "t_bd_item_info" && f.rule == "primary key (item_no)" && f.rows > 0;
      });
  EXPECT_TRUE(warned) << checkTable(report);
  test::RecordingRunUi ui;
  RunChoice choice;
  choice.rb_1 = true;
  choice.ticked[0] = true;
  choice.cbx_subno_to_no = true;
  const RunReport run = runOn(db, choice, ui);
  EXPECT_EQ(run.outcome, RunOutcome::Completed);
  EXPECT_FALSE(run.failureShown || run.branchPriceFailed);
}

// The member-card step reads its branch number from t_sys_system and takes
// "00" when it cannot: the table missing is a warning, and the run completes.
TEST(CheckPredictsRun, TableTheRunCanDoWithoutIsAWarning) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the catalogue of a SQLite file is not read through ODBC";
  }
  test::DbFolder db;
  DemoOptions options;
  options.folder = db.path();
  options.seed = 5;
  ASSERT_TRUE(generateDemo(options).ok);
  db.exec("tillexv8", "ALTER TABLE t_sys_system RENAME TO t_sys_system_gone");
  const CheckReport report = checkOn(db, "dravik_pro", {"vip"});
  EXPECT_FALSE(report.willFail()) << checkTable(report);
  const bool warned =
      std::any_of(report.findings.begin(), report.findings.end(), [](const auto& f) {
        return f.category == "vip" && f.severity == CheckSeverity::Warning &&
               f.text.find("t_sys_system does not exist") != std::string::npos;
      });
  EXPECT_TRUE(warned) << checkTable(report);
  test::RecordingRunUi ui;
  RunChoice choice;
  choice.rb_1 = true;
  choice.ticked.fill(true);
  const RunReport run = runOn(db, choice, ui);
  EXPECT_EQ(run.outcome, RunOutcome::Completed);
  EXPECT_FALSE(run.failureShown);
}

}  // namespace
}  // namespace cvt

namespace cvt {
namespace {

// The branch-price fill names trade_type without a table, as the database
// resolves it among the tables in scope: the check must resolve it the same
// way, whichever table holds it, and fail with the run where both do.
TEST(CheckPredictsRun, AnUnqualifiedColumnIsResolvedAsTheDatabaseResolvesIt) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the catalogue of a SQLite file is not read through ODBC";
  }
  struct Case {
    const char* where;
    const char* change;
    bool fillFails;
  };
  const Case cases[] = {
      {"the item table", "", false},
      {"the branch table",
       "ALTER TABLE t_bd_item_info DROP COLUMN trade_type;"
       "ALTER TABLE t_bd_branch_info ADD COLUMN trade_type char(1) DEFAULT '2';",
       false},
      {"both tables", "ALTER TABLE t_bd_branch_info ADD COLUMN trade_type char(1);", true},
      // The table written is not in the select's scope.
      {"the item table and the table written",
       "ALTER TABLE t_pc_branch_price ADD COLUMN trade_type char(1);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    test::DbFolder db;
    DemoOptions options;
    options.folder = db.path();
    options.seed = 5;
    ASSERT_TRUE(generateDemo(options).ok);
    if (*c.change != '\0') {
      db.exec("tillexv8", c.change);
    }
    const CheckReport report = checkOn(db, "dravik_pro", {"region"});
    const bool fillFound =
        std::any_of(report.findings.begin(), report.findings.end(), [](const CheckFinding& f) {
          return f.text.find("branch-price fill") != std::string::npos &&
                 f.text.find("trade_type") != std::string::npos;
        });
    EXPECT_EQ(fillFound, c.fillFails) << checkTable(report);

    test::RecordingRunUi ui;
    RunChoice choice;
    choice.rb_1 = true;
    choice.ticked[3] = true;  // regions
    const RunReport run = runOn(db, choice, ui);
    EXPECT_EQ(run.outcome, RunOutcome::Completed);
    EXPECT_EQ(run.branchPriceFailed, c.fillFails);
  }
}

}  // namespace
}  // namespace cvt
