/*
 * Turns what happens during a run into JSON events, and appends them one line each to a daily log
 * file. The event builders turn reports, findings and connection details into ordered JSON
 * objects. RunLog::write puts the local time and the run id in front of each event, masks the
 * secret, and flushes the line. LoggedRunUi sits between the run and the real front end, writes
 * each message and step to the log, and then passes the same call on. outcomeName and newRunId
 * give the label for the end event and the id that setRunId expects.
 */
#include "app/run_log.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "check/check.h"
#include "platform/file_lock.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace cvt {

namespace {

// Seconds east of UTC of the broken-down local time `local` of `t`:
// the local fields read as if they were UTC, less `t`. Computed here
// because strftime's %z is a zone's name, not an offset, on Windows.
long utcOffsetSeconds(const std::tm& local, std::time_t t) {
  // Days since 1970-01-01 of a proleptic Gregorian date.
  const long y = local.tm_year + 1900L - (local.tm_mon < 2 ? 1 : 0);
  // January and February count in the year before, so that the leap day falls at the end of a
  // year. For 1970-01-01 this gives y=1969, era=4, yoe=369, doy=306 and doe=135080, so days =
  // 4*146097 + 135080 - 719468 = 0.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long m = local.tm_mon + 1;
  const long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + local.tm_mday - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = era * 146097 + doe - 719468;
  // The local fields are read as if they were UTC. A local time of 22:53:01 for an instant at
  // 14:53:01 UTC gives asUtc - t = 28800 seconds.
  const long long asUtc =
      days * 86400LL + local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
  return static_cast<long>(asUtc - static_cast<long long>(t));
}

// The local date (2026-12-10), or the local time (2026-12-10T22:53:01+0800).
std::string localStamp(std::chrono::system_clock::time_point when, bool withTime) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  const std::tm local = platform::localTime(t);
  char text[64];
  std::size_t n =
      std::strftime(text, sizeof text, withTime ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d", &local);
  std::string out(text, n);
  if (withTime) {
    const long offset = utcOffsetSeconds(local, t);
    // The sign is taken off before dividing, so the hours and minutes are never negative. 28800 s
    // is 480 minutes and is written +0800; -19800 s is 330 minutes and is written -0530.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    n = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%c%02ld%02ld",
                                               offset < 0 ? '-' : '+', minutes / 60, minutes % 60));
    out.append(text, n);
  }
  return out;
}

// Passwords shorter than this are not looked for: they would match parts
// of ordinary texts, as the failure details also assume.
constexpr std::size_t kShortestMaskedSecret = 4;

// Walks arrays and objects and changes only string values; keys, numbers and booleans stay as they
// are. The search goes on 3 bytes past each replacement, so the inserted *** is never searched
// again.
void mask(RunEvent& value, const std::string& secret) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    bool changed = false;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
      changed = true;
    }
    // The value is assigned back only when something was masked.
    if (changed) {
      value = text;
    }
  } else if (value.is_structured()) {
    for (auto& item : value) {
      mask(item, secret);
    }
  }
}

}  // namespace

RunEvent messageEvent(const std::string& title, const std::string& text,
                      const std::string& details) {
  // RunEvent keeps keys in insertion order, so "event" is always the first key of a line.
  RunEvent event{{"event", "message"}, {"title", title}, {"text", text}};
  if (!details.empty()) {
    event["details"] = details;
  }
  return event;
}

namespace {

// Milliseconds are all a reader of the timings needs.
double millis(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

}  // namespace

RunEvent stepEvent(const StepReport& step) {
  RunEvent event{{"event", "step"},
                 {"category", step.category},
                 {"ok", step.ok},
                 {"rows", step.rows},
                 {"seconds", millis(step.seconds)}};
  // Only when a box stood open long enough to count.
  if (millis(step.boxSeconds) > 0) {
    event["boxSeconds"] = millis(step.boxSeconds);
  }
  return event;
}

RunEvent connectEvent(const std::string& front, const std::string& server, const std::string& login,
                      bool ok, const std::string& text) {
  return {{"event", "connect"}, {"front", front}, {"server", server},
          {"login", login},     {"ok", ok},       {"text", text}};
}

RunEvent refusedEvent(const RunHolder& holder, const std::string& why) {
  RunEvent event{{"event", "refused"}, {"text", why}};
  // The holder object is added only when a host, pid or run id is known; a program or start time
  // alone does not add it.
  if (!holder.host.empty() || !holder.pid.empty() || !holder.runId.empty()) {
    event["holder"] = {{"host", holder.host},
                       {"program", holder.program},
                       {"pid", holder.pid},
                       {"started", holder.started},
                       {"run", holder.runId}};
  }
  return event;
}

RunEvent stopEvent(std::string_view phase) { return {{"event", "stop"}, {"phase", phase}}; }

RunEvent verifyEvent(const CategoryVerification& v) {
  return {{"event", "verify"},  {"category", v.category},   {"source", v.source},
          {"target", v.target}, {"explained", v.explained}, {"ok", v.ok}};
}

RunEvent checkEvent(const CheckFinding& f) {
  RunEvent event = {{"event", "check"},
                    {"category", f.category},
                    {"severity", severityName(f.severity)},
                    {"text", f.text},
                    {"textZh", checkReasonZh(f)}};
  // A finding about the rows of a statement also gives its parts.
  if (!f.table.empty()) {
    event["table"] = f.table;
  }
  if (!f.column.empty()) {
    event["column"] = f.column;
  }
  if (!f.rule.empty()) {
    event["rule"] = f.rule;
  }
  // A rows count of zero or less leaves the key out.
  if (f.rows > 0) {
    event["rows"] = f.rows;
  }
  if (!f.examples.empty()) {
    event["examples"] = f.examples;
  }
  return event;
}

RunEvent endEvent(std::string_view outcome) { return {{"event", "end"}, {"outcome", outcome}}; }

RunEvent startEvent(const RunStart& start) {
  RunEvent event{{"event", "start"},       {"front", start.front},
                 {"mode", start.mode},     {"server", start.server},
                 {"login", start.login},   {"database", start.database},
                 {"source", start.source}, {"categories", start.categories}};
  if (!start.host.empty()) {
    event["host"] = start.host;
  }
  if (!start.program.empty()) {
    event["program"] = start.program;
  }
  if (!start.pid.empty()) {
    event["pid"] = start.pid;
  }
  if (!start.settings.empty()) {
    event["settings"] = start.settings;
  }
  if (!start.warning.empty()) {
    event["warning"] = start.warning;
  }
  return event;
}

std::string eventLine(const RunEvent& event) {
  return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dailyRunLogFile(const EnvLookup& getenv, std::chrono::system_clock::time_point when) {
  const std::string folder = userDataFolder(getenv);
  // An empty file name makes RunLog start switched off, with its problem text set.
  if (folder.empty()) {
    return {};
  }
  // The file comes from the local date of `when` alone, so the caller decides which day a run
  // belongs to.
  return platform::utf8Path(platform::fsPath(folder) / "convert" /
                            (localStamp(when, false) + ".jsonl"));
}

RunLog::RunLog(const std::string& file) : file_(file) {
  if (file.empty()) {
    problem_ = "no folder for the run log is known";
    return;
  }
  const std::filesystem::path path = platform::fsPath(file);
  std::error_code ec;
  if (path.has_parent_path()) {
    // Errors here are caught in `ec` and ignored; a folder that cannot be made shows up as the
    // open failure below.
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  // Append mode lets several runs and processes add to the same daily file. Binary mode writes
  // '\n' without turning it into CRLF on Windows.
  out_.open(path, std::ios::app | std::ios::binary);
  if (!out_.is_open()) {
    problem_ = "cannot append to " + file;
  }
}

void RunLog::write(const RunEvent& event) {
  // A log that is off drops every event without complaint.
  if (!out_.is_open()) {
    return;
  }
  // The line starts with the time, then the run id, then the event's own keys. An event key named
  // "time" or "run" replaces that value but keeps its place.
  RunEvent line{{"time", localStamp(std::chrono::system_clock::now(), true)}};
  if (!runId_.empty()) {
    line["run"] = runId_;
  }
  for (const auto& [key, value] : event.items()) {
    line[key] = value;
  }
  // Masking runs over the finished line, so the secret is also caught in the run id or in any
  // nested value.
  if (secret_.size() >= kShortestMaskedSecret) {
    mask(line, secret_);
  }
  out_ << eventLine(line) << '\n';
  // Each event reaches the file at once: a run that is killed keeps what
  // it did so far.
  out_.flush();
}

// A failure that the operator's stop caused is the stop's echo, not a
// fault: the window does not show it, and the log marks it so that no
// reader takes it for what ended the run.
void LoggedRunUi::logMessage(const std::string& title, const std::string& text,
                             const std::string& details) {
  RunEvent event = messageEvent(title, text, details);
  // The flag depends on whether a stop had been asked for when the message came, not on how the
  // run ends later.
  if (inner_.interruptRequested()) {
    event["afterStop"] = true;
  }
  log_.write(event);
}

void LoggedRunUi::messageBox(const std::string& title, const std::string& text) {
  logMessage(title, text, {});
  inner_.messageBox(title, text);
}

void LoggedRunUi::messageBoxWithDetails(const std::string& title, const std::string& text,
                                        const std::string& details) {
  logMessage(title, text, details);
  inner_.messageBoxWithDetails(title, text, details);
}

void LoggedRunUi::stepFailureMessage(const std::string& title, const std::string& text,
                                     const std::string& details) {
  logMessage(title, text, details);
  inner_.stepFailureMessage(title, text, details);
}

void LoggedRunUi::completionMessage(const std::string& title, const std::string& text,
                                    const RunReport& report) {
  // Goes straight to the log rather than through logMessage, so a completion message never gets
  // the afterStop mark.
  log_.write(messageEvent(title, text, {}));
  inner_.completionMessage(title, text, report);
}

void LoggedRunUi::stepFinished(const StepReport& step) {
  log_.write(stepEvent(step));
  inner_.stepFinished(step);
}

void LoggedRunUi::runEnded(const RunReport& report) {
  if (report.interrupted) {
    // The stop event comes before the verification events, and both are logged before the inner
    // front end hears that the run ended.
    log_.write(stopEvent(report.stopPhase));
  }
  for (const CategoryVerification& v : report.verification) {
    log_.write(verifyEvent(v));
  }
  inner_.runEnded(report);
}

std::string_view outcomeName(const RunReport& report) {
  // The checks run in order: NothingChosen wins over a stop, and a stop wins over any failure.
  if (report.outcome == RunOutcome::NothingChosen) {
    return "nothing-chosen";
  }
  if (report.interrupted) {
    return "stopped";
  }
  const bool clean = report.outcome == RunOutcome::Completed && !report.failureShown &&
                     !report.verificationFlagged();
  return clean ? "completed" : "failed";
}

std::string newRunId() {
  const auto now = std::chrono::system_clock::now();
  const std::tm local = platform::localTime(std::chrono::system_clock::to_time_t(now));
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::random_device entropy;
  char tail[16];
  // Only the low 16 bits of random_device are used, which "%04x" always writes as four hex digits.
  std::snprintf(tail, sizeof tail, "%04x", entropy() & 0xFFFFU);
  // The time in seconds, the process id and the random tail, joined by dashes.
  return std::string(stamp, n) + "-" + std::to_string(platform::processId()) + "-" + tail;
}

}  // namespace cvt
