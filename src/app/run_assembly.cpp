#include "app/run_assembly.h"

#include "db/rehearsal_session.h"
#include "steps/step.h"

namespace cvt {

namespace {

constexpr const char* kTargetName = "tillexv8";

std::string targetOf(const Session& SQLCA) {
  return SQLCA.settings.Database.empty() ? std::string(kTargetName) : SQLCA.settings.Database;
}

}  // namespace

const char* modeName(RunMode mode) {
  switch (mode) {
    case RunMode::Convert:
      return "convert";
    case RunMode::Rehearse:
      return "dry-run";
    case RunMode::Check:
      return "check";
  }
  return "convert";
}

AssembledRun assembleRun(Session& SQLCA, RunUi& frontUi, RunLog& log, const RunRequest& request) {
  AssembledRun run;
  run.runId = request.runId.empty() ? newRunId() : request.runId;
  log.setRunId(run.runId);
  const RunHolder me = RunHolder::thisProcess(request.program, run.runId);
  const std::string target = targetOf(SQLCA);
  const std::string source(request.choice.rb_1 ? kDravikPro : kDravikStd);
  log.write(startEvent(RunStart{request.front, modeName(request.mode), SQLCA.settings.ServerName,
                                SQLCA.settings.LogId, target, source, request.chosen, me.host,
                                me.program, me.pid, request.settings, request.warning}));
  LoggedRunUi ui(frontUi, log);

  // Before any statement: a second run on the same target would refill
  // the tables under the first one's feet.
  run.lock = SQLCA.lockTarget(me);
  const bool locked = run.lock.state == TargetLock::State::Taken;
  if (!locked && request.mode != RunMode::Check) {
    // Asking may have begun a transaction on a server; none stays open
    // while the operator reads why nothing started.
    SQLCA.rollback();
    run.refused = true;
    std::string english;
    if (run.lock.state == TargetLock::State::Held) {
      run.refusal = "另一个转换正在使用目标数据库 " + target +
                    "，本次没有开始，数据库没有任何改动。\n占用者：" +
                    run.lock.holder.describe(RunHolder::Language::Chinese);
      english = "The target " + target + " is held by another run (" + run.lock.holder.describe() +
                "). Nothing was started or changed.";
    } else {
      run.refusal = "无法锁定目标数据库 " + target +
                    "，本次没有开始，数据库没有任何改动。\n原因：" + run.lock.text;
      english = "The target " + target + " could not be locked for this run: " + run.lock.text +
                ". Nothing was started or changed.";
    }
    log.write(refusedEvent(run.lock.holder, english));
    frontUi.messageBoxWithDetails(kNoticeTitle, run.refusal, english);
    run.outcome = "refused";
    log.write(endEvent(run.outcome));
    return run;
  }

  // The operator's stop ends the statement about to be sent.
  SQLCA.setInterruptCheck([&ui] { return ui.interruptRequested(); });
  switch (request.mode) {
    case RunMode::Convert:
      run.report = runConversion(SQLCA, ui, request.choice);
      run.outcome = std::string(outcomeName(run.report));
      break;
    case RunMode::Rehearse: {
      // The rehearsal's commits are savepoints inside one transaction,
      // which is rolled back whatever happened; the triggers are then
      // switched on for good, as after any run.
      RehearsalSession rehearsal(SQLCA);
      run.report = runConversion(rehearsal, ui, request.choice);
      const InterruptHold hold(SQLCA);
      run.rehearsalUndone = rehearsal.finish();
      if (run.rehearsalUndone < 0) {
        run.rehearsalError = SQLCA.SQLErrText();
      }
      run.triggersNotRestored = restoreTriggers(SQLCA);
      run.outcome = run.rehearsalUndone < 0 ? "failed" : std::string(outcomeName(run.report));
      break;
    }
    case RunMode::Check:
      run.check = checkConversion(SQLCA, source, request.chosen, request.choice.cbx_subno_to_no);
      if (run.lock.state == TargetLock::State::Held) {
        run.runBeside = true;
        run.check.findings.emplace_back("run", CheckSeverity::Warning,
                                        "a conversion is running on this target now (" +
                                            run.lock.holder.describe() +
                                            "): what the check read may change under it");
      }
      {
        // A check changes nothing; its reads end here.
        const InterruptHold hold(SQLCA);
        SQLCA.rollback();
        // Beside another run the triggers are that run's to switch back.
        if (locked) {
          run.triggersNotRestored = restoreTriggers(SQLCA);
        }
      }
      for (const CheckFinding& f : run.check.findings) {
        log.write(checkEvent(f));
      }
      run.outcome = run.check.willFail() ? "failed" : "completed";
      break;
  }
  SQLCA.setInterruptCheck(nullptr);
  if (!run.triggersNotRestored.empty()) {
    ui.messageBox(kNoticeTitle, triggersNotRestoredMessage(run.triggersNotRestored));
    run.outcome = "failed";
  }
  if (locked) {
    SQLCA.unlockTarget();
  }
  log.write(endEvent(run.outcome));
  return run;
}

}  // namespace cvt
