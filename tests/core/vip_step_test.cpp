/*
 * Exercises the member-card conversion step wf_dravik_vip against either source database, writing
 * into the target "tillexv8". Each test seeds the target with rows of an earlier conversion and
 * the source with six cards covering the balance and points cases. It then runs the step through a
 * StepContext and a RecordingStepUi, and compares the target tables with exact expected rows.
 * runLikeDriver mirrors the run driver, which rolls back after a failed step. ProbeSession wraps a
 * real session to count prepared statements and open cursors and to break a chosen fetch. The
 * failure tests use it to check which phases' work stays after that rollback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "db/forwarding_session.h"
#include "members/balance_cipher.h"
#include "members/decimal_text.h"
#include "steps/catalog.h"
#include "support/db_folder.h"
#include "support/recording_step_ui.h"

namespace cvt {
namespace {

using test::DbFolder;
using test::RecordingStepUi;

// Rows of a previous conversion: each must be gone after a good run and
// back after a rollback that reaches its table.
constexpr const char* kOldTargetRows = R"SQL(
INSERT INTO t_rm_vip_type(type_id, type_name) VALUES ('OLD', '旧类型');
INSERT INTO t_rm_vip_info(card_id, card_type, residual_amt) VALUES ('OLDCARD', '02', 'x');
INSERT INTO t_rm_vip_consume(card_id, branch_no) VALUES ('OLDCARD', '00');
INSERT INTO t_rm_vip_good_flow(vgf_vip_no, vgf_flag) VALUES ('OLDCARD', '3');
INSERT INTO t_rm_saving_plus_record(card_id, plus_count) VALUES ('OLDCARD', 1);
)SQL";

// C01..C06 cover the balance and points cases: stored-value types '02' and
// '03', the plain type '01', zero, negative, null and a ten-thousandth.
constexpr const char* kSourceCards = R"SQL(
INSERT INTO pos_t_vip_type(type_id, type_name, sale_way, discount, memo, oper_id, oper_date)
VALUES ('01', '普通卡', 'A', 1, NULL, '1001', '2020-01-01 00:00:00.000'),
       ('02', '储值卡', 'A', 0.95, '储值', '1001', '2020-01-01 00:00:00.000'),
       ('03', '积分储值卡', 'B', 0.9, NULL, '1001', '2020-01-01 00:00:00.000');
INSERT INTO pos_t_vip_info(card_id, card_type, card_status, vip_name, card_balance,
                           total_integral, vip_integral, vip_cons_amount, cons_count)
VALUES ('C01', '02', '0', '甲', 12.5, 100, 30, 200, 3),
       ('C02', '03', '0', '乙', -3, 0, -5, 0, 0),
       ('C03', '01', '0', '丙', 12.5, 50, 0, 10, 1),
       ('C04', '02', '0', '丁', 0, 0, 0, 0, 0),
       ('C05', '02', '0', '戊', NULL, 0, 0, 0, 0),
       ('C06', '03', '0', '己', 0.0001, 0, 0, 0, 0);
)SQL";

// First column of every row, NULL shown as "<null>".
std::vector<std::string> column(const DbFolder& db, const std::string& sql) {
  std::vector<std::string> out;
  // Every read goes to the target database; the source databases are only seeded, never read back
  // here.
  for (const auto& row : db.query("tillexv8", sql)) {
    // value_or turns an SQL NULL into "<null>", so a NULL can be told apart from the empty string
    // the step stores for a null balance (card C05).
    out.push_back(row.at(0).value_or("<null>"));
  }
  return out;
}

// The card id is spliced into the SQL text, so callers pass only the fixed ids of these tests; a
// NULL residual reads as "<null>".
std::string residualOf(const DbFolder& db, const std::string& card) {
  return db
      .scalar("tillexv8", "SELECT residual_amt FROM t_rm_vip_info WHERE card_id='" + card + "'")
      .value_or("<null>");
}

// What the run driver does around a step: roll back after a failure.
bool runLikeDriver(Session& SQLCA, RecordingStepUi& ui, const std::string& source,
                   long idec_count = 30) {
  // The step gets the run's total weight through the context, so it can size its share of the
  // progress bar against it.
  StepContext ctx{SQLCA, ui, idec_count, false};
  const bool ok = wf_dravik_vip(ctx, source);
  EXPECT_EQ(ctx.idec_count, idec_count) << "the run's total weight belongs to the driver";
  // Rollback happens only after a failure; a good run leaves its writes for the caller to check.
  if (!ok) {
    SQLCA.rollback();
  }
  return ok;
}

// Parameterized by the source database name; gtest builds a new fixture, and with it a new
// DbFolder, for every test and parameter.
class VipStep : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Old rows go in first so the test can show that a good run replaces them.
    db.exec("tillexv8", kOldTargetRows);
    db.exec(GetParam(), kSourceCards);
    // The other source holds a card that must never be read.
    const std::string other = GetParam() == "dravik_pro" ? "dravik_std" : "dravik_pro";
    db.exec(other,
            "INSERT INTO pos_t_vip_info(card_id, card_type, card_balance) "
            "VALUES ('WRONG', '02', 99)");
    db.exec(other, "INSERT INTO pos_t_vip_type(type_id) VALUES ('WRONG')");
  }

  DbFolder db;
};

TEST_P(VipStep, ConvertsCardsBalancesPointsAndRecharges) {
  auto SQLCA = db.connect();
  RecordingStepUi ui;
  // Weight 30 and no rollback wrapper: a good run needs none.
  StepContext ctx{*SQLCA, ui, 30, false};
  // ASSERT stops the test here, since every later check reads rows the step must have written.
  ASSERT_TRUE(wf_dravik_vip(ctx, GetParam()));
  // A good run shows no message box.
  EXPECT_TRUE(ui.messages.empty());
  // 3 types, 6 cards, 2 flow rows, 6 consume rows, 3 recharge records.
  EXPECT_EQ(ctx.rowsWritten, 20);

  // OLD is gone and exactly the three source types are present.
  EXPECT_EQ(column(db, "SELECT type_id FROM t_rm_vip_type ORDER BY type_id"),
            (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(db.query("tillexv8",
                     "SELECT type_name, sale_way, memo, oper_id FROM t_rm_vip_type "
                     "WHERE type_id='02'")
                .at(0),
            (Row{"储值卡", "A", "储值", "1001"}));
  // OLDCARD is gone; every source card is copied, whatever its type or balance.
  EXPECT_EQ(column(db, "SELECT card_id FROM t_rm_vip_info ORDER BY card_id"),
            (std::vector<std::string>{"C01", "C02", "C03", "C04", "C05", "C06"}));

  // Balance x 10000 as exact text, enciphered; a null balance stores ''.
  const std::map<std::string, std::string> stored = {
      {"C01", "64250-"}, {"C02", of_str_encrypt("-30000")},
      {"C03", "64250-"}, {"C04", of_str_encrypt("0")},
      {"C05", ""},       {"C06", of_str_encrypt("1")},
  };
  // Streaming the card id names the failing card in the test output.
  for (const auto& [card, residual] : stored) {
    EXPECT_EQ(residualOf(db, card), residual) << card;
  }
  // Deciphering gives back the exact text "-30000" (-3 x 10000), so negative balances survive the
  // round trip with their sign.
  EXPECT_EQ(wf_str_decrypt(residualOf(db, "C02")), "-30000");

  // Points: acc_num - dec_num is the source's remaining points.
  EXPECT_EQ(db.query("tillexv8",
                     "SELECT acc_num, dec_num, use_num, consum_amt, consum_count "
                     "FROM t_rm_vip_info WHERE card_id='C01'")
                .at(0),
            (Row{"100", "70", "999999", "200", "3"}));
  // Only cards with non-zero vip_integral get a flow row: C01 has 30 and gets flag '3', and C02
  // has -5 and gets vgf_vip_num 5 with flag '1'. No t_sys_system row is seeded, so the branch is
  // '00'.
  EXPECT_EQ(db.query("tillexv8",
                     "SELECT vgf_vip_no, vgf_flag, vgf_vip_num, vgf_branch_no, vgf_item_no, "
                     "vgf_item_num, vgf_oper, memo, vgf_date IS NOT NULL "
                     "FROM t_rm_vip_good_flow ORDER BY vgf_vip_no"),
            (std::vector<Row>{{"C01", "3", "30", "00", "", "0", "1001", "数据导入", "1"},
                              {"C02", "1", "5", "00", "", "0", "1001", "数据导入", "1"}}));
  // vip_minus_total is total_integral minus vip_integral: for C01 100 - 30 = 70, and for C03 50 -
  // 0 = 50.
  EXPECT_EQ(db.query("tillexv8",
                     "SELECT card_id, branch_no, vip_cur_acc_amount, vip_acc_amount, "
                     "vip_minus_total, com_flag FROM t_rm_vip_consume "
                     "WHERE card_id IN ('C01','C03') ORDER BY card_id"),
            (std::vector<Row>{{"C01", "00", "100", "100", "70", "0"},
                              {"C03", "00", "50", "50", "50", "0"}}));
  // Every card gets a consume row, even with zero points (C04, C05, C06).
  EXPECT_EQ(column(db, "SELECT card_id FROM t_rm_vip_consume ORDER BY card_id"),
            (std::vector<std::string>{"C01", "C02", "C03", "C04", "C05", "C06"}));

  // Recharge records: stored-value cards with a balance other than 0 only.
  EXPECT_EQ(db.query("tillexv8",
                     "SELECT card_id, plus_count, plus_real_count, old_count, oper_id, branch_no, "
                     "other1, oper_date IS NOT NULL FROM t_rm_saving_plus_record ORDER BY card_id"),
            (std::vector<Row>{{"C01", "12.5", "12.5", "0", "1001", "00", "数据转入", "1"},
                              {"C02", "-3", "-3", "0", "1001", "00", "数据转入", "1"},
                              {"C06", "0.0001", "0.0001", "0", "1001", "00", "数据转入", "1"}}));
}

// Each VipStep test runs once for each source database.
INSTANTIATE_TEST_SUITE_P(BothSources, VipStep, ::testing::Values("dravik_pro", "dravik_std"));

TEST(VipStepProgress, ShowsEveryStatusAndAdvancesByTheCategoryWeight) {
  DbFolder db;
  // Only the pro source is seeded and the target is empty, so the deletes find nothing and every
  // phase still reports its status.
  db.exec("dravik_pro", kSourceCards);
  auto SQLCA = db.connect();
  RecordingStepUi ui;
  // The whole run weighs 300; this step owns 30 of it, a tenth of the bar.
  ASSERT_TRUE(runLikeDriver(*SQLCA, ui, "dravik_pro", 300));
  // Nine phase statuses in their run order, then "" to clear the status line.
  EXPECT_EQ(ui.statuses,
            (std::vector<std::string>{"正在删除会员卡类型信息", "正在导入会员卡类型信息",
                                      "正在删除会员卡资料信息", "正在导入会员卡资料信息",
                                      "正在更新会员卡余额信息", "正在删除会员积分明细表信息",
                                      "正在删除会员积分冲减流水表信息", "正在删除会员充值流水信息",
                                      "正在生成会员充值流水信息", ""}));
  const float total = std::accumulate(ui.values.begin(), ui.values.end(), 0.0F);
  // 30 out of 300 is 0.1, so the step's increments add up to a tenth of the whole bar.
  EXPECT_NEAR(total, 0.1F, 1e-6F);
  // No increment may be zero or negative, so the bar only moves forward.
  for (const float v : ui.values) {
    EXPECT_GT(v, 0.0F);
  }
  const int track = ui.progress.trackWidth();
  // The bar never goes past a tenth of the track and falls short by at most 10 units: a track of
  // 400 allows a bar of 30 to 40.
  EXPECT_LE(ui.progress.barWidth(), track / 10);
  EXPECT_GE(ui.progress.barWidth(), track / 10 - 10);
}

TEST(VipStepBranch, ComesFromTheSystemTableOrDefaultsTo00) {
  struct Case {
    const char* name;
    const char* setup;  // t_sys_system rows
    std::string expected;
  };
  // Blank or NULL values fall back to '00'. Surrounding blanks are trimmed (' 07 ' gives '07').
  // Quotes and comment markers reach the rows unchanged.
  const Case cases[] = {
      {"no row", "", "00"},
      {"null value",
       "INSERT INTO t_sys_system(sys_var_id, sys_var_value) VALUES ('g_branch_no', NULL)", "00"},
      {"blank value",
       "INSERT INTO t_sys_system(sys_var_id, sys_var_value) VALUES ('g_branch_no', '   ')", "00"},
      {"blanks trimmed",
       "INSERT INTO t_sys_system(sys_var_id, sys_var_value) VALUES ('g_branch_no', ' 07 ')", "07"},
      {"quote inside",
       "INSERT INTO t_sys_system(sys_var_id, sys_var_value) VALUES ('g_branch_no', 'A''1')", "A'1"},
      {"quote and comment",
       "INSERT INTO t_sys_system(sys_var_id, sys_var_value) VALUES ('g_branch_no', ''' --')",
       "' --"},
  };
  // A fresh DbFolder per case, so no branch row leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbFolder db;
    db.exec("dravik_pro", kSourceCards);
    // A second t_sys_system row with value 'ZZ' is always present, so a lookup not keyed on
    // g_branch_no would pick up the wrong value.
    db.exec("tillexv8", std::string(c.setup) +
                            ";INSERT INTO t_sys_system(sys_var_id, sys_var_value) "
                            "VALUES ('g_other', 'ZZ')");
    auto SQLCA = db.connect();
    RecordingStepUi ui;
    ASSERT_TRUE(runLikeDriver(*SQLCA, ui, "dravik_pro"));
    // DISTINCT must give exactly one value: every row of every table carries the same branch.
    const std::vector<std::string> one{c.expected};
    EXPECT_EQ(column(db, "SELECT DISTINCT vgf_branch_no FROM t_rm_vip_good_flow"), one);
    EXPECT_EQ(column(db, "SELECT DISTINCT branch_no FROM t_rm_vip_consume"), one);
    EXPECT_EQ(column(db, "SELECT DISTINCT branch_no FROM t_rm_saving_plus_record"), one);
    // All six consume rows exist, so a branch value containing a quote and "--" did not cut the
    // insert short.
    EXPECT_EQ(column(db, "SELECT count(*) FROM t_rm_vip_consume"), std::vector<std::string>{"6"});
  }
}

// A stored balance that does not decipher into a number (here rewritten by
// a trigger of the installation) gives no recharge record and no failure.
TEST(VipStepRecharge, SkipsStoredBalancesThatAreNotNumbers) {
  DbFolder db;
  db.exec("dravik_pro", kSourceCards);
  // The trigger rewrites C01's residual after the step's balance update, leaving text that does
  // not decipher into a number.
  db.exec("tillexv8", R"SQL(
CREATE TRIGGER garble AFTER UPDATE OF residual_amt ON t_rm_vip_info
WHEN NEW.card_id = 'C01'
BEGIN UPDATE t_rm_vip_info SET residual_amt = 'AB?' WHERE card_id = 'C01'; END;
)SQL");
  auto SQLCA = db.connect();
  RecordingStepUi ui;
  // The step still succeeds: the recharge phase passes over such a balance instead of failing.
  ASSERT_TRUE(runLikeDriver(*SQLCA, ui, "dravik_pro"));
  EXPECT_TRUE(ui.messages.empty());
  // C01 is skipped; C03 (type '01'), C04 (zero) and C05 (null) get no record, as in the main test.
  EXPECT_EQ(column(db, "SELECT card_id FROM t_rm_saving_plus_record ORDER BY card_id"),
            (std::vector<std::string>{"C02", "C06"}));
}

// A session that passes everything to a real one and can break a chosen
// fetch of the cursor whose text contains a marker. It also records how the
// step uses the session: prepared statements and cursors open at once.
class ProbeSession final : public ForwardingSession {
 public:
  explicit ProbeSession(std::unique_ptr<Session> inner) : ForwardingSession(std::move(inner)) {}

  // n counts fetches per matching cursor starting at 1; the n-th fetch of every cursor whose SQL
  // contains the marker fails.
  void breakFetch(std::string marker, int n) {
    breakMarker_ = std::move(marker);
    breakAt_ = n;
  }

  // The counters are public so tests read them after the run; openCursors goes back to 0 once
  // every cursor is closed.
  int prepares = 0;
  int openCursors = 0;
  int maxOpenCursors = 0;

  // Returns mirror() instead of connecting the inner session again.
  long connect() override { return mirror(); }
  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    // Counts each prepare call, so a step that re-prepares per row shows up as a higher count.
    ++prepares;
    return ForwardingSession::prepare(sql);
  }
  std::unique_ptr<Cursor> openCursor(std::string_view sql,
                                     const std::vector<Value>& inputs) override {
    ++openCursors;
    // Keeps the highest number of cursors open at once.
    maxOpenCursors = std::max(maxOpenCursors, openCursors);
    // With no marker set, every cursor gets breakAt 0, and its fetch count, which starts at 1,
    // never equals 0.
    const bool breaks = !breakMarker_.empty() && sql.find(breakMarker_) != std::string_view::npos;
    return std::make_unique<ProbeCursor>(*this, inner().openCursor(sql, inputs),
                                         breaks ? breakAt_ : 0);
  }

  // Sets an error result on the session, so the step sees "connection lost during fetch" as its
  // error text.
  long broken() { return setResult(SqlResult::error("connection lost during fetch")); }

 private:
  bool forwardsBatches() const override { return false; }

  class ProbeCursor final : public Cursor {
   public:
    ProbeCursor(ProbeSession& s, std::unique_ptr<Cursor> inner, int breakAt)
        : s_(s), inner_(std::move(inner)), breakAt_(breakAt) {}
    // Closing in the destructor keeps openCursors right for a cursor that is dropped without an
    // explicit close.
    ~ProbeCursor() override { close(); }
    long fetch(Row& row) override {
      // Only the breakAt_-th fetch fails, without touching the inner cursor; later fetches pass
      // through again.
      if (++fetches_ == breakAt_) {
        return s_.broken();
      }
      // The inner fetch's return value is not used; mirror() reports its result through this
      // session.
      inner_->fetch(row);
      return s_.mirror();
    }
    const std::vector<std::string>& columns() const override { return inner_->columns(); }
    void close() override {
      inner_->close();
      // The flag makes the decrement happen once, even when close runs both explicitly and from
      // the destructor.
      if (!closed_) {
        closed_ = true;
        --s_.openCursors;
      }
    }

   private:
    // A reference: the session must outlive every cursor it opened.
    ProbeSession& s_;
    std::unique_ptr<Cursor> inner_;
    int breakAt_;
    int fetches_ = 0;
    bool closed_ = false;
  };

  std::string breakMarker_;
  int breakAt_ = 0;
};

TEST(VipStepSession, PreparesOnceAndNeverOpensTwoCursors) {
  DbFolder db;
  db.exec("dravik_pro", kSourceCards);
  ProbeSession SQLCA(db.connect());
  RecordingStepUi ui;
  ASSERT_TRUE(runLikeDriver(SQLCA, ui, "dravik_pro"));
  EXPECT_EQ(SQLCA.prepares, 2);  // the balance update and the recharge insert
  // Never more than one cursor open at a time, and all of them closed by the end of the run.
  EXPECT_EQ(SQLCA.maxOpenCursors, 1);
  EXPECT_EQ(SQLCA.openCursors, 0);
}

// The window converts again on the same connection: whatever the balance
// phase made for itself is gone after a run, failed or not.
TEST(VipStepSession, RunsAgainOnTheSameConnection) {
  DbFolder db;
  db.exec("dravik_pro", kSourceCards);
  // The trigger refuses C03's update, so the first run fails in the balance phase.
  db.exec("tillexv8",
          "CREATE TRIGGER refuse BEFORE UPDATE ON t_rm_vip_info WHEN NEW.card_id = 'C03' "
          "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  auto SQLCA = db.connect();
  RecordingStepUi failing;
  ASSERT_FALSE(runLikeDriver(*SQLCA, failing, "dravik_pro"));
  ASSERT_EQ(failing.details.size(), 1U);
  // The details name the card whose update failed.
  EXPECT_NE(failing.details[0].find("Card: C03"), std::string::npos) << failing.details[0];
  // The trigger is dropped through the same connection the runs use.
  ASSERT_EQ(SQLCA->execute("drop trigger refuse"), kSqlOk) << SQLCA->SQLErrText();
  // Two good runs in a row on that connection show that neither the failed run nor a good one
  // leaves anything behind that blocks the next.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RecordingStepUi ui;
    ASSERT_TRUE(runLikeDriver(*SQLCA, ui, "dravik_pro"))
        << (ui.details.empty() ? std::string() : ui.details.back());
    // Each run rebuilds the cards from the source, so C01 gets the same cipher text every time.
    EXPECT_EQ(residualOf(db, "C01"), "64250-");
  }
}

// How far the step's work survives a failure and the driver's rollback.
enum class Kept {
  Nothing,           // every member table exactly as before the step
  BalancesAndPoints  // everything but the recharge records
};

// Every row of every member table, in storage order.
std::vector<std::vector<Row>> memberTables(const DbFolder& db) {
  std::vector<std::vector<Row>> out;
  for (const char* table : {"t_rm_vip_type", "t_rm_vip_info", "t_rm_vip_consume",
                            "t_rm_vip_good_flow", "t_rm_saving_plus_record"}) {
    // ORDER BY rowid keeps storage order, so the before/after comparison also catches rows that
    // were deleted and inserted again.
    out.push_back(db.query("tillexv8", std::string("SELECT * FROM ") + table + " ORDER BY rowid"));
  }
  return out;
}

TEST(VipStepFailure, LeavesWhatTheCommitPointsPromise) {
  struct Case {
    const char* name;
    std::string targetSql;    // a trigger that refuses the statement
    std::string sourceSql;    // extra source rows
    std::string breakCursor;  // marker of a cursor whose fetch breaks
    int breakAt;
    std::string branch;         // g_branch_no as a literal's body, "" for none
    std::string messagePrefix;  // the message text starts with it
    std::string messageSuffix;  // ... and ends with it
    std::string messageInside;  // ... and contains it
    Kept kept;
    // Left empty, it matches any details, because find("") returns 0.
    std::string detailsInside = {};  // the details under the message contain it
  };
  // The condition defaults to "1", which refuses every row: refuse("DELETE", "t_rm_vip_type")
  // makes every delete on that table fail.
  const auto refuse = [](const std::string& when, const std::string& table,
                         const std::string& condition = "1") {
    return "CREATE TRIGGER refuse BEFORE " + when + " ON " + table + " WHEN " + condition +
           " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;";
  };
  // breakAt counts fetches of the matching cursor: 3 breaks the balance cursor on its third row,
  // and 2 breaks the recharge cursor after its first card. Branch "0''1" is an escaped literal
  // whose text shows up in the failing statement.
  const Case cases[] = {
      {"types delete", refuse("DELETE", "t_rm_vip_type"), "", "", 0, "", "删除会员卡类型信息失败！",
       "删除会员卡类型信息失败！", "", Kept::Nothing},
      {"cards import carries the server text",
       refuse("INSERT", "t_rm_vip_info", "NEW.card_id = 'C03'"), "", "", 0, "",
       "导入会员卡资料信息失败！\n原因：", "", "refused by the test", Kept::Nothing,
       "Statement: insert into t_rm_vip_info (card_id,"},
      // From here to the points the failures leave no card of this run
      // behind: none was committed with its balance still plain.
      {"a balance update among many", refuse("UPDATE", "t_rm_vip_info", "NEW.card_id = 'C03'"), "",
       "", 0, "", "更新会员卡余额失败！", "更新会员卡余额失败！", "", Kept::Nothing,
       "refused by the test\nStatement: update t_rm_vip_info set residual_amt = ? where card_id = "
       "?\nCard: C03"},
      {"a balance update that changes no row",
       "CREATE TRIGGER skip BEFORE UPDATE ON t_rm_vip_info WHEN NEW.card_id = 'C04' "
       "BEGIN SELECT RAISE(IGNORE); END;",
       "", "", 0, "", "更新会员卡余额失败！", "更新会员卡余额失败！", "", Kept::Nothing,
       "Card: C04, no row changed"},
      {"a balance that is not a number", "",
       "INSERT INTO pos_t_vip_info(card_id, card_type, card_balance) VALUES ('C07', '02', 'abc')",
       "", 0, "", "更新会员卡余额失败！", "更新会员卡余额失败！", "", Kept::Nothing,
       "Card: C07, balance 'abc' is not a number"},
      {"the balance cursor breaks", "", "", "card_balance", 3, "", "更新会员卡余额失败！",
       "更新会员卡余额失败！", "", Kept::Nothing, "connection lost during fetch"},
      {"points flow insert shows its statement", refuse("INSERT", "t_rm_vip_good_flow"), "", "", 0,
       "0''1", "导入\n\nInsert t_rm_vip_good_flow(", " \n\n 5信息失败！", " Select '0''1',card_id,",
       Kept::Nothing, "refused by the test\nStatement: Insert t_rm_vip_good_flow("},
      {"points detail insert shows its statement", refuse("INSERT", "t_rm_vip_consume"), "", "", 0,
       "", "导入\n\nInsert t_rm_vip_consume (", " \n\n 6信息失败！", "select    card_id,'00' ,",
       Kept::Nothing, "refused by the test\nStatement: Insert t_rm_vip_consume ("},
      {"recharge delete", refuse("DELETE", "t_rm_saving_plus_record"), "", "", 0, "",
       "删除会员充值流水信息失败！", "删除会员充值流水信息失败！", "", Kept::BalancesAndPoints},
      {"one recharge insert among many",
       refuse("INSERT", "t_rm_saving_plus_record", "NEW.card_id = 'C02'"), "", "", 0, "",
       "生成会员充值流水信息失败！", "生成会员充值流水信息失败！", "", Kept::BalancesAndPoints,
       "refused by the test\nStatement: insert into t_rm_saving_plus_record(card_id,"},
      {"the recharge cursor breaks", "", "", "residual_amt from", 2, "",
       "生成会员充值流水信息失败！", "生成会员充值流水信息失败！", "", Kept::BalancesAndPoints},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh databases, seeded the same way.
    DbFolder db;
    db.exec("tillexv8", kOldTargetRows);
    db.exec("dravik_pro", kSourceCards);
    if (!c.sourceSql.empty()) {
      db.exec("dravik_pro", c.sourceSql);
    }
    // The branch is spliced between quotes, so case values must already be escaped, as "0''1" is.
    if (!c.branch.empty()) {
      db.exec("tillexv8",
              "INSERT INTO t_sys_system(sys_var_id, sys_var_value) VALUES "
              "('g_branch_no', '" +
                  c.branch + "')");
    }
    // Triggers go in after seeding, so the seed rows themselves are never refused.
    if (!c.targetSql.empty()) {
      db.exec("tillexv8", c.targetSql);
    }
    // The snapshot is taken before the step runs, for the Kept::Nothing comparison.
    const auto before = memberTables(db);
    ProbeSession SQLCA(db.connect());
    if (!c.breakCursor.empty()) {
      SQLCA.breakFetch(c.breakCursor, c.breakAt);
    }
    RecordingStepUi ui;
    // The step is called directly instead of through runLikeDriver, so the test can read
    // uncommitted rows before rolling back.
    StepContext ctx{SQLCA, ui, 30, false};
    ASSERT_FALSE(wf_dravik_vip(ctx, "dravik_pro"));
    // Exactly one message box per failure, titled "提示".
    ASSERT_EQ(ui.messages.size(), 1U);
    EXPECT_EQ(ui.messages[0].first, "提示");
    const std::string& text = ui.messages[0].second;
    // rfind with position 0 is a starts-with check; an empty prefix always passes.
    EXPECT_EQ(text.rfind(c.messagePrefix, 0), 0U) << text;
    // The size check keeps the subtraction from wrapping when the message is shorter than the
    // suffix.
    EXPECT_TRUE(
        text.size() >= c.messageSuffix.size() &&
        text.compare(text.size() - c.messageSuffix.size(), std::string::npos, c.messageSuffix) == 0)
        << text;
    EXPECT_NE(text.find(c.messageInside), std::string::npos) << text;
    // details[0] is read without a size check, so every case expects the failure to carry details.
    EXPECT_NE(ui.details[0].find(c.detailsInside), std::string::npos) << ui.details[0];

    // Read through the same session before the rollback, the uncommitted records of C01 and C06
    // are visible, showing the loop went on past C02's refused insert.
    if (std::string_view(c.name) == "one recharge insert among many") {
      // Every other card had its turn before the failure was reported.
      auto pending =
          SQLCA.openCursor("select card_id from t_rm_saving_plus_record order by card_id", {});
      std::vector<std::string> cards;
      // Fetches until the cursor stops returning kSqlOk.
      for (Row row; pending->fetch(row) == kSqlOk;) {
        cards.push_back(row.at(0).value_or(""));
      }
      EXPECT_EQ(cards, (std::vector<std::string>{"C01", "C06"}));
    }
    // Undoes everything since the step's last commit, as the driver would.
    SQLCA.rollback();  // what the run driver does after a failed step

    const auto types = column(db, "SELECT type_id FROM t_rm_vip_type ORDER BY type_id");
    const auto consume = column(db, "SELECT card_id FROM t_rm_vip_consume ORDER BY card_id");
    const auto flow = column(db, "SELECT vgf_vip_no FROM t_rm_vip_good_flow ORDER BY vgf_vip_no");
    // The recharge records of this run never survive a failure.
    EXPECT_EQ(column(db, "SELECT card_id FROM t_rm_saving_plus_record"),
              std::vector<std::string>{"OLDCARD"});
    // Nothing means every member table is back to its seeded rows. BalancesAndPoints means every
    // phase before the recharge phase had committed: types, enciphered balances, consume rows and
    // flow rows stay.
    switch (c.kept) {
      case Kept::Nothing:
        EXPECT_EQ(types, std::vector<std::string>{"OLD"});
        EXPECT_EQ(column(db, "SELECT card_id FROM t_rm_vip_info"),
                  std::vector<std::string>{"OLDCARD"});
        EXPECT_EQ(memberTables(db), before);
        break;
      case Kept::BalancesAndPoints:
        EXPECT_EQ(types, (std::vector<std::string>{"01", "02", "03"}));
        EXPECT_EQ(residualOf(db, "C01"), "64250-");
        EXPECT_EQ(consume, (std::vector<std::string>{"C01", "C02", "C03", "C04", "C05", "C06"}));
        EXPECT_EQ(flow, (std::vector<std::string>{"C01", "C02"}));
        break;
    }
  }
}

}  // namespace
}  // namespace cvt
