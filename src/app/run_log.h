#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/run_driver.h"
#include "app/verification.h"
#include "check/check.h"

namespace cvt {

// One event of a run, keys in the order written: the form of the batch
// command's --events jsonl lines and of the run log.
using RunEvent = nlohmann::ordered_json;

RunEvent messageEvent(const std::string& title, const std::string& text,
                      const std::string& details);
// A step's outcome; `seconds` is its own work, `boxSeconds` the time its
// message boxes stood open.
RunEvent stepEvent(const StepReport& step);
RunEvent verifyEvent(const CategoryVerification& v);
RunEvent checkEvent(const CheckFinding& f);
RunEvent endEvent(std::string_view outcome);
// What a run is about to do: which front end, where, as whom, from which
// source, which categories (keys), and whether it converts, rehearses or
// checks.
struct RunStart {
  std::string front;  // "window" or "batch"
  std::string mode;   // "convert", "dry-run" or "check"
  std::string server, login, database, source;
  std::vector<std::string> categories;
  std::string host, program, pid;  // who runs it
  std::string settings;  // what the settings came from (SettingsStore::source)
  std::string warning;   // about those settings (dbmsWarning), or empty
};
// A connect attempt and its outcome (never the password).
RunEvent connectEvent(const std::string& front, const std::string& server, const std::string& login,
                      bool ok, const std::string& text);
// The run was refused because another run holds the target, or the target
// could not be locked.
RunEvent refusedEvent(const RunHolder& holder, const std::string& why);
// The operator's stop, where it found the run (RunReport::stopPhase).
RunEvent stopEvent(std::string_view phase);
RunEvent startEvent(const RunStart& start);

// An event as one line of JSON. A text that is not valid UTF-8 (an engine
// may report its errors in another code page) keeps its place as U+FFFD.
std::string eventLine(const RunEvent& event);

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The folder where the user's own data lives: %LOCALAPPDATA% on Windows;
// elsewhere $XDG_DATA_HOME, or ~/.local/share. Empty when none is known.
std::string userDataFolder(const EnvLookup& getenv);

// The run log of the day `when` falls on (local time):
// <user data folder>/convert/YYYY-MM-DD.jsonl; empty when the user's data
// folder is not known.
std::string dailyRunLogFile(const EnvLookup& getenv, std::chrono::system_clock::time_point when);

// Appends the events of runs to a file, one JSON line each, with the local
// time first. The log never stops a run: a file that cannot be written
// leaves it off, and problem() says why.
class RunLog {
 public:
  // Opens `file` for appending, making its folder; an empty name is off.
  explicit RunLog(const std::string& file);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // A text that must never reach the log (the password): masked wherever
  // it would appear, when it is long enough to be told from other text.
  void setSecret(std::string secret) { secret_ = std::move(secret); }
  // The run id that every later line carries, so that the lines of two
  // runs in one file are told apart; empty: none.
  void setRunId(std::string id) { runId_ = std::move(id); }
  void write(const RunEvent& event);
  const std::string& file() const { return file_; }

  bool on() const { return out_.is_open(); }
  const std::string& problem() const { return problem_; }

 private:
  std::ofstream out_;
  std::string file_;
  std::string secret_;
  std::string runId_;
  std::string problem_;
};

// A front end that writes the messages and steps of a run to a log and
// passes every call on to `inner`.
class LoggedRunUi final : public RunUi {
 public:
  LoggedRunUi(RunUi& inner, RunLog& log) : inner_(inner), log_(log) {}

  void wf_set_bar(float ar_value, const std::string& as_text) override {
    inner_.wf_set_bar(ar_value, as_text);
  }
  void wf_set_bar(int ai_value) override { inner_.wf_set_bar(ai_value); }
  void setBusy(bool busy) override { inner_.setBusy(busy); }
  void messageBox(const std::string& title, const std::string& text) override;
  void messageBoxWithDetails(const std::string& title, const std::string& text,
                             const std::string& details) override;
  void stepFailureMessage(const std::string& title, const std::string& text,
                          const std::string& details) override;
  void completionMessage(const std::string& title, const std::string& text,
                         const RunReport& report) override;
  void working(const std::string& status) override { inner_.working(status); }
  void stepFinished(const StepReport& step) override;
  // Logs the stop and the verification as soon as the run's work is over,
  // before any completion message waits for the operator.
  void runEnded(const RunReport& report) override;
  bool interruptRequested() override { return inner_.interruptRequested(); }

 private:
  void logMessage(const std::string& title, const std::string& text, const std::string& details);

  RunUi& inner_;
  RunLog& log_;
};

// How a run ended, as the end event names it: "completed" for a completed
// run without a failure shown and with a clean verification,
// "nothing-chosen", "stopped" after the operator's stop, otherwise
// "failed".
std::string_view outcomeName(const RunReport& report);

// A new run id: local date and time, process and a few random digits
// (20261212-103000-4242-7f3a), unique enough to tell runs apart in a log
// that several processes append to.
std::string newRunId();

}  // namespace cvt
