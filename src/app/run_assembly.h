#pragma once

#include <string>
#include <vector>

#include "app/run_driver.h"
#include "app/run_log.h"
#include "check/check.h"
#include "db/session.h"

namespace cvt {

// What the operator asked a connected front end to do.
enum class RunMode {
  Convert,   // the conversion itself
  Rehearse,  // the whole run in one transaction, rolled back at its end
  Check,     // look for what would fail; change nothing
};

// "convert", "dry-run" or "check", as the run log names the modes.
const char* modeName(RunMode mode);

struct RunRequest {
  std::string runId;    // empty: a new one (newRunId())
  std::string front;    // "window" or "batch"
  std::string program;  // the program's name, for whoever is refused by this run
  RunMode mode = RunMode::Convert;
  RunChoice choice;
  std::vector<std::string> chosen;  // keys of the ticked categories that have a step
  std::string settings;  // what the settings were read from (SettingsStore::source)
  std::string warning;   // about those settings (dbmsWarning), or empty
};

// Everything a front end tells the operator after one assembled run.
struct AssembledRun {
  std::string runId;
  // Set when the run did not start: another run holds the target
  // (lock.state Held, lock.holder says whose) or it could not be locked.
  // The operator has been told, in `refusal`.
  bool refused = false;
  TargetLock lock;
  std::string refusal;
  // A check that found another run working on the target: its holder.
  bool runBeside = false;
  RunReport report;   // Convert and Rehearse
  CheckReport check;  // Check
  // A rehearsal's final rollback: 0, or negative with its text.
  long rehearsalUndone = 0;
  std::string rehearsalError;
  // After a rehearsal or a check: the triggers could not be switched back
  // on (the database's reason); empty when they were.
  std::string triggersNotRestored;
  std::string outcome;  // as the log's end event names it
};

// One run from start to end, the same for every front end: a run id on
// every line of `log`, the start event, the target's lock (a second run on
// the same target is refused before it sends anything; a check runs beside
// a run and says so), the operator's stop (ui.interruptRequested()) as the
// session's interrupt check, the mode, the rehearsal's single transaction
// rolled back before it returns, the triggers switched back on and
// committed at the end of every mode (unless another run holds the
// target), the verification, and the end event. The completion message of
// a conversion reaches `ui` after everything is on record.
// REQUIRES: SQLCA connected; `log` outlives the call.
AssembledRun assembleRun(Session& SQLCA, RunUi& ui, RunLog& log, const RunRequest& request);

}  // namespace cvt
