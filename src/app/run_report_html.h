#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "check/check.h"

namespace cvt {

// What a report says before the results: what was run, on which target and
// source, by whom and when.
struct ReportHeader {
  std::string mode;    // "convert", "dry-run" or "check"
  std::string front;   // "window" or "batch"
  std::string server;  // the target's server as connected (port joined)
  std::string database = "tillexv8";
  std::string login;                    // the database login
  std::string user;                     // the system user who ran it
  std::string host;                     // the machine it ran on
  std::string source;                   // dravik_pro or dravik_std
  std::vector<std::string> categories;  // keys of the chosen categories
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  std::string runId;    // the run's id in its log
  std::string logFile;  // the run log with the run's events; empty for none
  // How the run ended when that is more than the results tell (the batch
  // command's end outcome: "connect-failed", "close-failed", ...); empty
  // lets the report derive it from the results.
  std::string outcome;
};

// A message the run showed the operator, with what was shown beside it.
struct ReportMessage {
  std::string title;
  std::string text;
  std::string details;
};

// Everything one report tells. `run` is the report of a conversion or a
// rehearsal, `check` that of a check; either may be null (a run that never
// connected has neither).
struct RunRecord {
  ReportHeader header;
  const RunReport* run = nullptr;
  const CheckReport* check = nullptr;
  std::vector<ReportMessage> messages;
  // A text that must never appear in the report (the password): masked
  // wherever it would, when it is long enough to be told from other text.
  std::string secret;
};

// The report as one self-contained HTML page in Chinese: no script, no
// style sheet, font or picture fetched from anywhere (the bar chart of the
// steps' times is inline SVG), laid out for the screen and for printing on
// A4 without cutting a table. Every value is HTML-escaped; bytes that are
// not UTF-8 become U+FFFD.
std::string runReportHtml(const RunRecord& record);

// Where the report of a run that logs to `logFile` goes: beside the log,
// named after the local start time and the mode
// (report-YYYYMMDD-HHMMSS-convert.html); empty when `logFile` is empty.
std::string reportFileBeside(const std::string& logFile, const ReportHeader& header);

// Writes the report to `file`, replacing it, making its folder. Returns
// why it could not be written, or an empty text.
std::string writeRunReport(const std::string& file, const RunRecord& record);

// Who runs the tool, for the report: the system user's name from the
// environment (USER, LOGNAME, or USERNAME on Windows); empty when none is
// set or `getenv` is empty.
std::string reportUser(const std::function<std::optional<std::string>(const std::string&)>& getenv);

// A front end that keeps the messages of a run for its report and passes
// every call on to `inner`. `completionShown` false: the front end does not
// show the driver's completion message (the window tells a rehearsal's end
// itself, after the rollback), so the report does not list it either.
class MessageRecorder final : public RunUi {
 public:
  explicit MessageRecorder(RunUi& inner, bool completionShown = true)
      : inner_(inner), completionShown_(completionShown) {}

  void wf_set_bar(float ar_value, const std::string& as_text) override {
    inner_.wf_set_bar(ar_value, as_text);
  }
  void wf_set_bar(int ai_value) override { inner_.wf_set_bar(ai_value); }
  void setBusy(bool busy) override { inner_.setBusy(busy); }
  void messageBox(const std::string& title, const std::string& text) override {
    messages_.push_back({title, text, {}});
    inner_.messageBox(title, text);
  }
  void messageBoxWithDetails(const std::string& title, const std::string& text,
                             const std::string& details) override {
    messages_.push_back({title, text, details});
    inner_.messageBoxWithDetails(title, text, details);
  }
  void stepFailureMessage(const std::string& title, const std::string& text,
                          const std::string& details) override {
    messages_.push_back({title, text, details});
    inner_.stepFailureMessage(title, text, details);
  }
  // The report has its own tables of the results: only the text is kept.
  void completionMessage(const std::string& title, const std::string& text,
                         const RunReport& report) override {
    if (completionShown_) {
      messages_.push_back({title, text, {}});
    }
    inner_.completionMessage(title, text, report);
  }
  void working(const std::string& status) override { inner_.working(status); }
  void stepFinished(const StepReport& step) override { inner_.stepFinished(step); }
  void runEnded(const RunReport& report) override { inner_.runEnded(report); }
  bool interruptRequested() override { return inner_.interruptRequested(); }

  const std::vector<ReportMessage>& messages() const { return messages_; }

 private:
  RunUi& inner_;
  bool completionShown_;
  std::vector<ReportMessage> messages_;
};

}  // namespace cvt
