#include "app/run_driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "steps/catalog.h"

namespace cvt {

namespace {

// Gives every branch that sells (property '0' or '1') a price row for every
// item it has none for yet; rows already there are left as they are.
constexpr const char* kBranchPriceSql =
    "insert t_pc_branch_price (branch_no,item_no,supcust_no,sale_way,price, "
    "base_price,sale_price,vip_price, sup_ly_rate,branch_price,branch_sale,item_stock, "
    "base_price1, base_price2, base_price3, base_price4,status) select b.branch_no "
    ",a.item_no,a.main_supcust,a.item_sup_flag,(case trade_type when '2' then a.trans_price "
    "else a.price end),a.base_price,a.sale_price,a.vip_price,a.sup_ly_rate,a.branch_price,'1',"
    "a.item_stock,a.base_price1,a.base_price2,a.base_price3,a.base_price4,a.status from "
    "t_bd_item_info a, t_bd_branch_info b where b.property in ('0','1') and not exists "
    "(select 1 from t_pc_branch_price c where c.branch_no = b.branch_no and c.item_no = "
    "a.item_no)";

constexpr const char* kNothingChosenText = "请选择需要传输的信息!";
constexpr const char* kCompletedText = "数据传输完成!";
// A failed fill used to pass silently as a completed run; the operator is
// told now, and the run still finishes as before.
constexpr const char* kBranchPriceFailedText = "生成分店价格信息失败！\n原因：";
// Status texts of the driver's own work, in the steps' pattern.
constexpr const char* kPreparingText = "正在统计源数据信息";
constexpr const char* kBranchPricesText = "正在生成分店价格信息";
constexpr const char* kVerifyingText = "正在核对转换结果信息";
// Where a stop found the run after the steps.
constexpr const char* kPhaseBranchPrices = "branch-prices";
constexpr const char* kPhaseVerification = "verification";
// The triggers could not be switched back on at the end of a run; the
// close sequence tries again.
constexpr const char* kTriggersNotRestoredText =
    "恢复触发器失败！八个表的触发器可能仍处于关闭状态，关闭窗口时将再次尝试恢复。\n原因：";
// A refused commit at close leaves the switches on uncommitted: the
// operator must know that the installation's triggers may be off.
constexpr const char* kCloseFailedText =
    "关闭连接时提交失败！八个表的触发器可能仍处于关闭状态，请重新连接后关闭以恢复。\n原因：";

// The front end as the steps see it: every call passes on, and the time
// that message boxes stand open waiting for the operator is kept apart, so
// that a step's time is its own work.
class TimedUi final : public RunUi {
 public:
  explicit TimedUi(RunUi& inner) : inner_(inner) {}

  double boxSeconds() const { return boxSeconds_; }

  void wf_set_bar(float ar_value, const std::string& as_text) override {
    inner_.wf_set_bar(ar_value, as_text);
  }
  void wf_set_bar(int ai_value) override { inner_.wf_set_bar(ai_value); }
  void setBusy(bool busy) override { inner_.setBusy(busy); }
  void messageBox(const std::string& title, const std::string& text) override {
    timed([&] { inner_.messageBox(title, text); });
  }
  void messageBoxWithDetails(const std::string& title, const std::string& text,
                             const std::string& details) override {
    timed([&] { inner_.messageBoxWithDetails(title, text, details); });
  }
  void stepFailureMessage(const std::string& title, const std::string& text,
                          const std::string& details) override {
    timed([&] { inner_.stepFailureMessage(title, text, details); });
  }
  void completionMessage(const std::string& title, const std::string& text,
                         const RunReport& report) override {
    inner_.completionMessage(title, text, report);
  }
  void working(const std::string& status) override { inner_.working(status); }
  void stepFinished(const StepReport& step) override { inner_.stepFinished(step); }
  void runEnded(const RunReport& report) override { inner_.runEnded(report); }
  bool interruptRequested() override { return inner_.interruptRequested(); }

 private:
  template <typename F>
  void timed(F show) {
    const auto start = std::chrono::steady_clock::now();
    show();
    const std::chrono::duration<double> open = std::chrono::steady_clock::now() - start;
    boxSeconds_ += open.count();
  }

  RunUi& inner_;
  double boxSeconds_ = 0;
};

// While it lives, a thread asks the front end every few hundredths of a
// second whether the operator wants to stop, and then cancels the
// statement that is running. Only for a single long statement: between
// statements the session's interrupt check is enough.
class StopWatcher {
 public:
  StopWatcher(Session& SQLCA, RunUi& ui)
      : thread_([this, &SQLCA, &ui] {
          std::unique_lock lock(mutex_);
          while (!done_) {
            if (ui.interruptRequested()) {
              SQLCA.cancel();
              return;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(20));
          }
        }) {}
  ~StopWatcher() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// Keeps the busy pointer up from construction until release() or the end
// of the scope, whichever comes first, so no path can leave it busy.
class BusyPointer {
 public:
  explicit BusyPointer(RunUi& ui) : ui_(ui) { ui_.setBusy(true); }
  ~BusyPointer() { release(); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;

  void release() {
    if (busy_) {
      busy_ = false;
      ui_.setBusy(false);
    }
  }

 private:
  RunUi& ui_;
  bool busy_ = true;
};

// Columns of a terminal take two cells for the wide (CJK) characters.
std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    char32_t cp = lead;
    if (lead >= 0xF0U) {
      len = 4;
      cp = lead & 0x07U;
    } else if (lead >= 0xE0U) {
      len = 3;
      cp = lead & 0x0FU;
    } else if (lead >= 0xC0U) {
      len = 2;
      cp = lead & 0x1FU;
    }
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6U) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
    }
    width += (cp >= 0x2E80U && cp <= 0xFFEFU) ? 2 : 1;
    i += len;
  }
  return width;
}

std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t w = displayWidth(text);
  if (w < width) {
    out.append(width - w, ' ');
  }
  return out;
}

std::string padLeft(std::string_view text, std::size_t width) {
  std::string out;
  const std::size_t w = displayWidth(text);
  if (w < width) {
    out.append(width - w, ' ');
  }
  out += text;
  return out;
}

std::string categoryTitle(const std::string& key) {
  const Category* c = findCategory(key);
  if (c == nullptr) {
    return key;
  }
  return std::string(c->label) + " " + key;
}

}  // namespace

std::string runSummary(const RunReport& report) {
  std::size_t nameWidth = displayWidth("category");
  for (const auto& s : report.steps) {
    nameWidth = std::max(nameWidth, displayWidth(categoryTitle(s.category)));
  }
  std::string out = padRight("category", nameWidth) + "  " + padLeft("rows", 10) + "  " +
                    padLeft("seconds", 9) + "  result\n";
  for (const auto& s : report.steps) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds);
    out += padRight(categoryTitle(s.category), nameWidth) + "  " +
           padLeft(std::to_string(s.rows), 10) + "  " + padLeft(seconds, 9) + "  " +
           (s.ok ? (s.failureShown ? "ok, with a failure shown" : "ok") : "failed") + "\n";
  }
  if (report.branchPriceFailed) {
    out += "branch prices: failed\n";
  }
  if (report.interrupted) {
    out += "interrupted by the operator";
    out += report.stopPhase.empty() ? "\n" : " (" + report.stopPhase + ")\n";
    if (!report.branchPricesFilled) {
      out += "branch prices: not regenerated; run a full conversion before the shops use them\n";
    }
  }
  if (!report.triggersNotRestored.empty()) {
    out += "triggers: not switched back on (" + report.triggersNotRestored +
           "); the close sequence tries again\n";
  }
  if (!report.verification.empty()) {
    out += '\n';
    out += verificationTable(report.verification);
  }
  return out;
}

void RunUi::completionMessage(const std::string& title, const std::string& text,
                              const RunReport& report) {
  messageBoxWithDetails(title, text, runSummary(report));
}

bool RunReport::verificationFlagged() const {
  return std::any_of(verification.begin(), verification.end(),
                     [](const CategoryVerification& v) { return !v.ok; });
}

std::string restoreTriggers(Session& SQLCA) {
  // A stopped run still switches them back on: the operator's stop is not
  // meant for these statements.
  const InterruptHold hold(SQLCA);
  wf_enable_trigger(SQLCA);
  if (SQLCA.commit() < 0) {
    std::string why = SQLCA.SQLErrText();
    SQLCA.rollback();
    return why.empty() ? std::string("the commit was refused") : why;
  }
  return {};
}

std::string triggersNotRestoredMessage(const std::string& why) {
  return kTriggersNotRestoredText + why;
}

std::vector<std::string> notConverted(const RunReport& report,
                                      const std::vector<std::string>& chosen) {
  std::vector<std::string> left;
  for (const std::string& key : chosen) {
    const bool done = std::any_of(report.steps.begin(), report.steps.end(),
                                  [&](const StepReport& s) { return s.ok && s.category == key; });
    if (!done) {
      left.push_back(key);
    }
  }
  return left;
}

RunReport runConversion(Session& SQLCA, RunUi& frontUi, const RunChoice& choice) {
  RunReport report;
  TimedUi ui(frontUi);
  ui.wf_set_bar(0);
  report.is_source = std::string(choice.rb_1 ? kDravikPro : kDravikStd);

  // Rows that the clearing statements will spare are counted first: after
  // the refill they can no longer be told apart from the new ones. Only
  // reads, and before the suspension, so that a count that fails (even one
  // with which the engine ends the transaction) loses nothing pending; with
  // nothing chosen nothing is counted.
  const auto& cats = categories();
  RunVerification verification;
  ui.working(kPreparingText);
  {
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < cats.size(); ++i) {
      if (choice.ticked[i] && cats[i].step != nullptr) {
        chosen.emplace_back(cats[i].key);
      }
    }
    verification.baseline(SQLCA, report.is_source, chosen);
  }

  // Pending in the open transaction: the first step's commit makes the
  // suspension permanent, the rollback of a step that fails before it
  // undoes the suspension along with the step's work.
  wf_disable_trigger(SQLCA);
  BusyPointer busy(ui);

  // Every end of the run switches the triggers back on in a commit of
  // their own, after the run's last commit or rollback: nothing stays open
  // while the front end waits, and nothing that happens later (a crash, a
  // killed process) can undo them.
  const auto ended = [&](RunOutcome outcome) {
    report.outcome = outcome;
    report.triggersNotRestored = restoreTriggers(SQLCA);
    if (!report.triggersNotRestored.empty()) {
      report.failureShown = true;
      ui.messageBox(kNoticeTitle, triggersNotRestoredMessage(report.triggersNotRestored));
    }
  };
  // The operator's stop ends the run as a failed step would: its pending
  // work is rolled back and nothing more runs.
  const auto stopped = [&](std::string_view phase) {
    SQLCA.rollback();
    report.interrupted = true;
    report.stopPhase = std::string(phase);
    ended(RunOutcome::StepFailed);
    busy.release();
    ui.runEnded(report);
    return report;
  };

  bool lb_choose = false;
  long idec_count = 0;
  for (std::size_t i = 0; i < cats.size(); ++i) {
    if (choice.ticked[i]) {
      lb_choose = true;
      idec_count += cats[i].weight;
    }
  }
  report.idec_count = idec_count;
  if (!lb_choose) {
    ended(RunOutcome::NothingChosen);
    busy.release();
    ui.runEnded(report);
    ui.messageBox(kNoticeTitle, kNothingChosenText);
    return report;
  }

  for (std::size_t i = 0; i < cats.size(); ++i) {
    // A category whose step is not built yet offers its box but converts
    // nothing; its weight is still part of the total above.
    if (!choice.ticked[i] || cats[i].step == nullptr) {
      continue;
    }
    if (ui.interruptRequested()) {
      return stopped(cats[i].key);
    }
    StepContext ctx{SQLCA, ui, idec_count, choice.cbx_subno_to_no, 0};
    const auto start = std::chrono::steady_clock::now();
    const double boxesBefore = ui.boxSeconds();
    const bool ok = cats[i].step(ctx, report.is_source);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    StepReport step;
    step.category = std::string(cats[i].key);
    step.ok = ok;
    step.rows = ctx.rowsWritten;
    step.boxSeconds = ui.boxSeconds() - boxesBefore;
    step.seconds = std::max(0.0, took.count() - step.boxSeconds);
    step.failureShown = ok && ctx.failureShown;
    report.failureShown = report.failureShown || step.failureShown;
    report.steps.push_back(step);
    ui.stepFinished(step);
    if (!ok) {
      if (ui.interruptRequested()) {
        return stopped(cats[i].key);
      }
      // The step has told the operator; only its uncommitted work goes.
      SQLCA.rollback();
      ended(RunOutcome::StepFailed);
      busy.release();
      ui.runEnded(report);
      return report;
    }
  }

  if (ui.interruptRequested()) {
    return stopped(kPhaseBranchPrices);
  }

  ui.working(kBranchPricesText);
  const char* ls_sql = kBranchPriceSql;
  {
    // One statement that can run for many seconds: a stop cancels it.
    const StopWatcher watcher(SQLCA, ui);
    SQLCA.execute(ls_sql);
  }
  if (SQLCA.SQLCode() < 0) {
    if (ui.interruptRequested()) {
      return stopped(kPhaseBranchPrices);
    }
    report.branchPriceFailed = true;
    report.failureShown = true;
    ui.messageBoxWithDetails(kNoticeTitle, kBranchPriceFailedText + SQLCA.SQLErrText(),
                             failureDetails(SQLCA));
  }
  // The fill's rows are kept only by this commit; a refused one loses
  // them as a failed fill would, and is told the same way (once). A stop
  // that comes after the fill finished keeps it: the work is done.
  if (SQLCA.commit() < 0) {
    const std::string why = SQLCA.SQLErrText();
    SQLCA.rollback();
    if (!report.branchPriceFailed) {
      report.branchPriceFailed = true;
      ui.messageBox(kNoticeTitle, kBranchPriceFailedText + why);
    }
  }
  report.branchPricesFilled = !report.branchPriceFailed;
  ended(RunOutcome::Completed);
  if (ui.interruptRequested()) {
    // Every category and the fill are in; only the counting is left out,
    // since the stop would refuse its reads and report them as faults.
    report.interrupted = true;
    report.stopPhase = kPhaseVerification;
    busy.release();
    ui.runEnded(report);
    return report;
  }
  ui.working(kVerifyingText);
  report.verification = verification.verify(SQLCA);
  // The counts only read; what they leave open ends here.
  SQLCA.rollback();
  ui.wf_set_bar(1);
  busy.release();
  ui.runEnded(report);
  ui.completionMessage(kNoticeTitle, kCompletedText, report);
  return report;
}

CloseOutcome closeSession(Session& SQLCA) {
  CloseOutcome outcome;
  // Without a connection there is nothing to switch or to commit.
  if (SQLCA.connected()) {
    SQLCA.setInterruptCheck(nullptr);
    // While another run works on the target its triggers are its own to
    // switch back: switched on now, they would fire in the middle of its
    // refill. A target whose lock cannot be asked for is closed as always.
    const TargetLock lock = SQLCA.lockTarget(RunHolder::thisProcess("close", {}));
    if (lock.state != TargetLock::State::Held) {
      wf_enable_trigger(SQLCA);
      // The switches were the last statements of the transaction; they must
      // outlive the disconnect whatever the backend does with pending work.
      if (SQLCA.commit() < 0) {
        outcome.failed = true;
        outcome.message = kCloseFailedText + SQLCA.SQLErrText();
        SQLCA.rollback();
      }
    }
    if (lock.state == TargetLock::State::Taken) {
      SQLCA.unlockTarget();
    }
  }
  SQLCA.disconnect();
  return outcome;
}

}  // namespace cvt
