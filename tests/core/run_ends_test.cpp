// What a run leaves behind for the other programs on the same database:
// the triggers switched back on and committed however the run ended, one
// run per target at a time, and a stop honoured in every phase.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/run_assembly.h"
#include "app/run_driver.h"
#include "app/run_log.h"
#include "steps/catalog.h"
#include "support/db_folder.h"
#include "support/failing_session.h"
#include "support/recording_run_ui.h"

namespace cvt {
namespace {

using test::DbFolder;
using test::FailingSession;
using test::RecordingRunUi;

constexpr std::array<const char*, 8> kSwitched = {
    "t_bd_item_info", "t_bd_item_cls",   "t_bd_base_code", "t_bd_supcust_info",
    "t_rm_vip_info",  "t_rm_spec_price", "t_rm_saleflow",  "t_rm_payflow"};

void seed(const DbFolder& db) {
  db.exec("tillexv8", R"SQL(
    INSERT INTO t_bd_base_code(type_no, code_id, code_name) VALUES ('RG', '9901', 'old region');
    INSERT INTO t_bd_item_info(item_no, price, trans_price, trade_type) VALUES ('A1', 10.5, 8, '1');
    INSERT INTO t_bd_branch_info(branch_no, branch_name, property) VALUES ('0001', 'head', '0');
  )SQL");
  db.exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('0101', 'north'), ('02', 'south');");
}

RunChoice tick(std::initializer_list<std::string_view> keys) {
  RunChoice choice;
  const auto& cats = categories();
  for (auto key : keys) {
    for (std::size_t i = 0; i < cats.size(); ++i) {
      choice.ticked[i] = choice.ticked[i] || cats[i].key == key;
    }
  }
  return choice;
}

std::vector<std::string> keysOf(const RunChoice& choice) {
  std::vector<std::string> keys;
  const auto& cats = categories();
  for (std::size_t i = 0; i < cats.size(); ++i) {
    if (choice.ticked[i]) {
      keys.emplace_back(cats[i].key);
    }
  }
  return keys;
}

// What another program on the same database sees while the front end that
// ran stays open: no trigger switched off, and each of the eight tables
// open to its writes (a transaction left open would hold them).
void expectTargetFreeForOthers(const DbFolder& db, const std::string& outcome) {
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM tsql_trigger_off"), "0") << outcome;
  for (const char* table : kSwitched) {
    db.exec("tillexv8", std::string("DELETE FROM ") + table + " WHERE 0");
  }
}

std::string regionCount(const DbFolder& db) {
  return db.scalar("tillexv8", "SELECT count(*) FROM t_bd_base_code WHERE type_no='RG'")
      .value_or("NULL");
}

TEST(RunEnds, TriggersAreBackOnAndCommittedWhateverTheOutcome) {
  struct Case {
    const char* name;
    RunMode mode;
    RunChoice choice;
    const char* breakSource;  // run on the source first: makes a step fail
    bool stopped;             // the operator stops before the first step
  };
  const Case cases[] = {
      {"completed", RunMode::Convert, tick({"region"}), "", false},
      {"nothing chosen", RunMode::Convert, RunChoice{}, "", false},
      // The regions commit first (the suspension with them), then the
      // cashiers' refill fails.
      {"failed step", RunMode::Convert, tick({"region", "cashier"}), "DROP TABLE pos_t_cashier",
       false},
      {"stopped", RunMode::Convert, tick({"region", "cashier"}), "", true},
      {"rehearsal", RunMode::Rehearse, tick({"region"}), "", false},
      {"check", RunMode::Check, tick({"region"}), "", false},
  };
  for (const Case& c : cases) {
    DbFolder db;
    seed(db);
    // A run killed earlier left every trigger off.
    db.exec("tillexv8",
            "INSERT INTO tsql_trigger_off(table_name) VALUES ('t_bd_item_info'), ('t_rm_payflow')");
    if (*c.breakSource != '\0') {
      db.exec("dravik_std", c.breakSource);
    }
    auto SQLCA = db.connect();
    RecordingRunUi ui;
    ui.stop = c.stopped;
    RunLog log("");
    RunRequest request;
    request.front = "test";
    request.mode = c.mode;
    request.choice = c.choice;
    request.chosen = keysOf(c.choice);

    const AssembledRun run = assembleRun(*SQLCA, ui, log, request);

    EXPECT_FALSE(run.refused) << c.name;
    EXPECT_TRUE(run.report.triggersNotRestored.empty()) << c.name;
    EXPECT_TRUE(run.triggersNotRestored.empty()) << c.name;
    // The front end is still open: its session is connected and idle.
    expectTargetFreeForOthers(db, c.name);
    const bool regionsKept =
        c.name == std::string("completed") || c.name == std::string("failed step");
    EXPECT_EQ(regionCount(db), regionsKept ? "2" : "1") << c.name;
  }
}

TEST(RunEnds, ARefusedEnablingCommitIsToldAndTheCloseTriesAgain) {
  // The triggers' own commit is a run's last.
  std::size_t commits = 0;
  {
    DbFolder probe;
    seed(probe);
    FailingSession counting(probe.connect());
    RecordingRunUi quiet;
    runConversion(counting, quiet, tick({"region"}));
    commits = counting.commits();
  }
  DbFolder db;
  seed(db);
  FailingSession SQLCA(db.connect());
  SQLCA.failCommit(commits);
  RecordingRunUi ui;

  const RunReport report = runConversion(SQLCA, ui, tick({"region"}));

  EXPECT_EQ(report.outcome, RunOutcome::Completed);
  EXPECT_FALSE(report.triggersNotRestored.empty());
  EXPECT_TRUE(report.failureShown);
  ASSERT_GE(ui.messages.size(), 1U);
  EXPECT_EQ(ui.messages.front().second.rfind("恢复触发器失败！", 0), 0U)
      << ui.messages.front().second;
  EXPECT_EQ(regionCount(db), "2");
  EXPECT_TRUE(closeSession(SQLCA).message.empty());
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM tsql_trigger_off"), "0");
}

TEST(RunEnds, ASecondRunOnTheSameTargetIsRefusedBeforeItSendsAnything) {
  DbFolder db;
  seed(db);
  auto first = db.connect();
  auto second = db.connect();
  RunHolder holder;
  holder.host = "shop-pc";
  holder.program = "convert";
  holder.pid = "4242";
  holder.started = "2026-12-12 10:30:00";
  holder.runId = "20261212-103000-4242-00ff";
  ASSERT_EQ(first->lockTarget(holder).state, TargetLock::State::Taken);

  RecordingRunUi ui;
  RunLog log("");
  RunRequest request;
  request.front = "test";
  request.choice = tick({"region"});
  request.chosen = {"region"};
  const std::uint64_t before = second->statementsExecuted();
  const AssembledRun refused = assembleRun(*second, ui, log, request);

  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.outcome, "refused");
  EXPECT_EQ(second->statementsExecuted(), before);
  EXPECT_EQ(refused.lock.holder.runId, holder.runId);
  ASSERT_EQ(ui.messages.size(), 1U);
  for (const char* part : {"另一个转换正在使用目标数据库", "shop-pc", "4242", "2026-12-12 10:30:00",
                           "20261212-103000-4242-00ff"}) {
    EXPECT_NE(ui.messages[0].second.find(part), std::string::npos) << ui.messages[0].second;
  }
  EXPECT_NE(ui.details.find("held by another run"), std::string::npos) << ui.details;
  EXPECT_EQ(regionCount(db), "1");

  // A check runs beside the run and says so, leaving its triggers alone.
  request.mode = RunMode::Check;
  const AssembledRun check = assembleRun(*second, ui, log, request);
  EXPECT_FALSE(check.refused);
  EXPECT_TRUE(check.runBeside);
  ASSERT_FALSE(check.check.findings.empty());
  EXPECT_NE(check.check.findings.back().text.find("4242"), std::string::npos);

  // The holder's run goes on unharmed and lets go at its end.
  request.mode = RunMode::Convert;
  const AssembledRun run = assembleRun(*first, ui, log, request);
  EXPECT_FALSE(run.refused);
  EXPECT_EQ(run.report.outcome, RunOutcome::Completed);
  EXPECT_EQ(regionCount(db), "2");
  // It held the target before the run began; the run keeps what it found.
  first->unlockTarget();
  EXPECT_EQ(second->lockTarget(holder).state, TargetLock::State::Taken);
}

TEST(RunEnds, TheLockGoesWithTheSession) {
  DbFolder db;
  RunHolder me;
  me.program = "test";
  {
    auto holder = db.connect();
    ASSERT_EQ(holder->lockTarget(me).state, TargetLock::State::Taken);
    auto other = db.connect();
    EXPECT_EQ(other->lockTarget(me).state, TargetLock::State::Held);
    holder->disconnect();
    EXPECT_EQ(other->lockTarget(me).state, TargetLock::State::Taken);
  }
}

// Items and selling branches enough for the branch-price fill to run for
// seconds, so that a stop can only end it by cancelling the statement.
void seedManyItems(const DbFolder& db, int items, int branches) {
  db.exec("tillexv8",
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(items) +
              ") INSERT INTO t_bd_item_info (item_no, price, trans_price, trade_type) "
              "SELECT printf('I%07d', i), 10, 8, '1' FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(branches) +
              ") INSERT INTO t_bd_branch_info (branch_no, branch_name, property) "
              "SELECT printf('S%03d', i), 'shop', '1' FROM n;");
}

TEST(RunEnds, AStopDuringTheBranchPriceFillCancelsItAndTheRunEndsStopped) {
  DbFolder db;
  seed(db);
  seedManyItems(db, 100000, 30);
  auto SQLCA = db.connect();

  // Stops shortly after the fill's status appears: the fill is running.
  class StopDuringFill final : public RunUi {
   public:
    explicit StopDuringFill(RecordingRunUi& inner) : inner_(inner) {}
    void wf_set_bar(float v, const std::string& t) override { inner_.wf_set_bar(v, t); }
    void wf_set_bar(int v) override { inner_.wf_set_bar(v); }
    void setBusy(bool b) override { inner_.setBusy(b); }
    void messageBox(const std::string& t, const std::string& x) override {
      inner_.messageBox(t, x);
    }
    void working(const std::string& status) override {
      if (status == "正在生成分店价格信息") {
        stopper_ = std::thread([this] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          stoppedAt_ = std::chrono::steady_clock::now();
          inner_.stop = true;
        });
      }
    }
    bool interruptRequested() override { return inner_.stop; }
    ~StopDuringFill() override {
      if (stopper_.joinable()) {
        stopper_.join();
      }
    }
    std::chrono::steady_clock::time_point stoppedAt_;

   private:
    RecordingRunUi& inner_;
    std::thread stopper_;
  };
  RecordingRunUi recording;
  StopDuringFill ui(recording);
  RunLog log("");
  RunRequest request;
  request.front = "test";
  request.choice = tick({"region"});
  request.chosen = {"region"};

  const AssembledRun run = assembleRun(*SQLCA, ui, log, request);
  const std::chrono::duration<double> afterStop = std::chrono::steady_clock::now() - ui.stoppedAt_;
  RecordProperty("seconds_from_stop_to_end", std::to_string(afterStop.count()));

  EXPECT_TRUE(run.report.interrupted);
  EXPECT_EQ(run.report.stopPhase, "branch-prices");
  EXPECT_FALSE(run.report.branchPricesFilled);
  EXPECT_EQ(run.outcome, "stopped");
  // Nothing is counted after a stop, so nothing is called inconsistent.
  EXPECT_TRUE(run.report.verification.empty());
  EXPECT_TRUE(recording.messages.empty());
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM t_pc_branch_price"), "0");
  EXPECT_EQ(regionCount(db), "2");
  EXPECT_NE(runSummary(run.report).find("branch prices: not regenerated"), std::string::npos);
  expectTargetFreeForOthers(db, "stopped in the fill");
}

}  // namespace
}  // namespace cvt
