#include "app/batch_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "app/connection.h"
#include "app/progress_model.h"
#include "app/run_assembly.h"
#include "app/run_driver.h"
#include "app/run_log.h"
#include "app/run_report_html.h"
#include "app/settings_store.h"
#include "check/check.h"
#include "db/session.h"
#include "db/text_helpers.h"
#include "platform/file_lock.h"
#include "steps/catalog.h"

namespace cvt {

namespace {

constexpr std::string_view kProgramName = "convert-batch";

using Event = RunEvent;

// Ticks the categories of a comma list; returns the first unknown name.
std::optional<std::string> tickCategories(std::string_view list, CategoryTicks& ticked) {
  const auto& cats = categories();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) {
      comma = list.size();
    }
    const std::string name(trimmedOf(list.substr(start, comma - start), " \t"));
    start = comma + 1;
    if (name.empty()) {
      continue;
    }
    if (name == "all") {
      ticked.fill(true);
      continue;
    }
    bool known = false;
    for (std::size_t i = 0; i < cats.size(); ++i) {
      if (cats[i].key == name) {
        ticked[i] = true;
        known = true;
      }
    }
    if (!known) {
      return name;
    }
  }
  return std::nullopt;
}

// The --categories help: the catalog's names, broken into lines no wider
// than the help's other descriptions.
std::string categoriesHelp() {
  constexpr std::size_t kWidth = 52;
  std::string out = "comma list of ";
  std::size_t lineStart = 0;
  for (const Category& c : categories()) {
    if (out.size() - lineStart + c.key.size() + 1 > kWidth) {
      out += '\n';
      lineStart = out.size();
    }
    out += std::string(c.key) + ",";
  }
  return out + " or all";
}

BatchArgs usageError(std::string reason) { return BatchArgs{std::nullopt, std::move(reason)}; }

constexpr const char* kPasswordRefused =
    "the password is never taken from the command line; use --password-env NAME or "
    "--password-stdin";

// The front end of a run without a window. With events on, every call
// becomes one JSON line on stdout; otherwise a terminal gets a status line
// with a bar redrawn in place and other outputs get plain lines.
// The terminal (or the --events stream) as the run driver sees it. The run
// log is written by the run assembly around it, not here.
class BatchUi final : public RunUi {
 public:
  BatchUi(BatchIo& io, bool jsonl) : io_(io), jsonl_(jsonl) {}

  void wf_set_bar(float ar_value, const std::string& as_text) override {
    model_.wf_set_bar(ar_value, as_text);
    progressChanged();
  }
  void wf_set_bar(int ai_value) override {
    model_.wf_set_bar(ai_value);
    progressChanged();
  }
  void setBusy(bool /*busy*/) override {}
  void messageBox(const std::string& title, const std::string& text) override {
    messageBoxWithDetails(title, text, {});
  }
  // Details (why a failure happened) follow the text: a "details" field of
  // the event, or lines indented under the message.
  void messageBoxWithDetails(const std::string& title, const std::string& text,
                             const std::string& details) override {
    messages_.push_back({title, text, details});
    if (jsonl_) {
      emit(messageEvent(title, text, details));
      return;
    }
    clearLiveLine();
    io_.out << title << ": " << text << "\n";
    std::size_t start = 0;
    while (start < details.size()) {
      const std::size_t end = std::min(details.find('\n', start), details.size());
      io_.out << "    " << std::string_view(details).substr(start, end - start) << "\n";
      start = end + 1;
    }
    redrawLiveLine();
  }
  // The summary follows at the command's end, for every run that ran steps.
  void completionMessage(const std::string& title, const std::string& text,
                         const RunReport& /*report*/) override {
    messageBox(title, text);
  }
  void stepFinished(const StepReport& step) override { record(stepEvent(step)); }
  bool interruptRequested() override { return io_.interrupted && io_.interrupted(); }

  // The findings of a check, one event each.
  void checked(const CheckReport& report) {
    for (const auto& f : report.findings) {
      record(checkEvent(f));
    }
  }

  // The verification of a completed run, one event per category.
  // The verification as soon as it is counted, before the completion
  // message, as the run log has it.
  void runEnded(const RunReport& report) override {
    for (const auto& v : report.verification) {
      record(verifyEvent(v));
    }
  }

  // Leaves the live status line in place and moves below it.
  void finishLiveLine() {
    if (liveLine_) {
      io_.out << "\n";
      io_.out.flush();
      liveLine_ = false;
    }
  }
  void end(std::string_view outcome) {
    outcome_ = outcome;
    record(endEvent(outcome));
  }

  // What the report of the run takes from it: the messages shown and how
  // it ended.
  const std::vector<ReportMessage>& messages() const { return messages_; }
  const std::string& outcome() const { return outcome_; }

 private:
  // To stdout when events were asked for.
  void record(const Event& event) {
    if (jsonl_) {
      emit(event);
    }
  }
  void emit(const Event& event) {
    io_.out << eventLine(event) << "\n";
    io_.out.flush();  // a reader follows the run as it goes
  }

  int percent() const {
    const int track = model_.trackWidth();
    const int width = model_.barWidth();
    if (track <= 0 || width <= 0) {
      return 0;
    }
    return width >= track ? 100 : width * 100 / track;
  }

  std::string liveLine() const {
    constexpr int kCells = 30;
    const int filled = percent() * kCells / 100;
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kCells - filled), '.');
    char pct[16];
    std::snprintf(pct, sizeof pct, "] %3d%% ", percent());
    return line + pct + model_.status();
  }

  void progressChanged() {
    if (jsonl_) {
      emit({{"event", "progress"}, {"width", model_.barWidth()}, {"status", model_.status()}});
    } else if (io_.outIsTerminal) {
      liveLine_ = true;
      redrawLiveLine();
    } else {
      char pct[16];
      std::snprintf(pct, sizeof pct, "[%3d%%] ", percent());
      io_.out << pct << model_.status() << "\n";
    }
  }

  void clearLiveLine() {
    if (liveLine_) {
      io_.out << "\r\x1b[K";
    }
  }
  void redrawLiveLine() {
    if (liveLine_) {
      io_.out << "\r\x1b[K" << liveLine() << std::flush;
    }
  }

  BatchIo& io_;
  bool jsonl_;
  bool liveLine_ = false;
  ProgressModel model_;
  std::vector<ReportMessage> messages_;
  std::string outcome_;
};

// Calls `fn` when the scope ends, whatever path leaves it.
template <typename F>
class AtExit {
 public:
  explicit AtExit(F fn) : fn_(std::move(fn)) {}
  ~AtExit() { fn_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  F fn_;
};

// Runs the window's close sequence when the command ends, whatever path
// it takes.
class CloseAtExit {
 public:
  explicit CloseAtExit(Session& SQLCA) : SQLCA_(SQLCA) {}
  ~CloseAtExit() { close(); }
  CloseAtExit(const CloseAtExit&) = delete;
  CloseAtExit& operator=(const CloseAtExit&) = delete;

  // Returns what the close achieved the first time; later calls repeat it.
  const CloseOutcome& close() {
    if (!closed_) {
      closed_ = true;
      // The close must run even after Ctrl-C has stopped the run; every
      // path, a rehearsal's and a check's too, ends with the triggers on.
      outcome_ = closeSession(SQLCA_);
    }
    return outcome_;
  }

 private:
  Session& SQLCA_;
  bool closed_ = false;
  CloseOutcome outcome_;
};

}  // namespace

std::string jsonString(const std::string& text) { return eventLine(Event(text)); }

namespace {

constexpr const char* kUsageDescription =
    "Runs one conversion into the target database without the window. The\n"
    "connection defaults come from the same settings store as the window.";

constexpr const char* kUsageFooter =
    R"(The password is never taken from the command line.

Settings store: the registry key HKEY_LOCAL_MACHINE\Software\Vantor\tillex\8.0
on Windows, elsewhere /etc/Vantor/tillex/8.0.ini or the file named by
CONVERT_SETTINGS_FILE, with the values DBMS, Database, ServerName, Dbparm and
conn_port. For a real SQL Server: DBMS any value but SQLite (for example
"MSS Microsoft SQL Server"), ServerName host or host,port, and Dbparm
key=value pairs such as Driver=FreeTDS;LoginTimeout=10. DBMS=SQLite uses the
embedded backend with ServerName the folder of tillexv8.db.

Run log: every run appends its events, one JSON object per line, to
$XDG_DATA_HOME/convert/YYYY-MM-DD.jsonl (~/.local/share/convert/ when
XDG_DATA_HOME is not set; %LOCALAPPDATA%\convert\ on Windows), or to
the file given with --log. The password is never written.

Report: every run, rehearsal and check also writes a report for people, one
self-contained HTML page in Chinese (report-YYYYMMDD-HHMMSS-MODE.html beside
the run log, or the file given with --report) that opens in any browser
without a network and prints on A4.

Exit status: 0 completed, 1 a step failed, a failure was shown, the
verification flagged a category or --check found what will fail,
2 bad usage, 3 connect failed, 4 nothing chosen, 5 the close's commit was
refused (the triggers may still be off), 6 another run holds the target,
130 interrupted.)";

// The usage line first, then the description, the options with the name
// of their value only, and the notes: the layout manual-page generators
// read.
class UsageFormatter final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string options = make_groups(app, mode);
    options.erase(options.find_last_not_of('\n') + 1);
    return "Usage: " + name + " [options]\n\n" + kUsageDescription + "\n" + options + "\n\n" +
           app->get_footer() + "\n";
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    return opt->get_type_size() != 0 ? " " + opt->get_type_name() : std::string();
  }
};

// What the command line gives, before the checks that span options.
struct Given {
  BatchOptions options;
  std::string source;
  std::vector<std::string> categories;
  std::string events;
  std::string password;  // only ever refused, never shown
  CLI::Option* passwordOption = nullptr;
};

// The arguments as the library takes them: last one first, and "--name="
// as "--name" and an empty value, which the library would otherwise take
// from the next argument.
std::vector<std::string> libraryOrder(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    const std::string& arg = *it;
    if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.find('=') == arg.size() - 1) {
      out.emplace_back();
      out.push_back(arg.substr(0, arg.size() - 1));
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

// Declares an option whose absence leaves `target` empty.
CLI::Option* addText(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                     const std::string& help) {
  return app.add_option_function<std::string>(
      name, [&target](const std::string& value) { target = value; }, help);
}

// Declares the options on `app`; the help text and the manual page are
// made from these declarations.
void declareOptions(CLI::App& app, Given& given) {
  app.formatter(std::make_shared<UsageFormatter>());
  app.get_formatter()->column_width(25);
  app.footer(kUsageFooter);
  // Given twice, an option's last value counts.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag();

  BatchOptions& o = given.options;
  addText(app, "--server", o.server, "database server (replaces the stored server name)")
      ->type_name("NAME");
  addText(app, "--port", o.port, "TCP port, joined onto the server name (1433 never is)")
      ->type_name("PORT");
  app.add_option("--login", o.login, "administrator login (default: sa)")->type_name("NAME");
  addText(app, "--dbms", o.dbms, "database interface (replaces the stored DBMS)")
      ->type_name("NAME");
  addText(app, "--dbparm", o.dbparm, "connection parameters (replace the stored Dbparm)")
      ->type_name("TEXT");
  CLI::Option* passwordEnv = addText(app, "--password-env", o.passwordEnv,
                                     "read the password from environment variable NAME")
                                 ->type_name("NAME");
  app.add_flag("--password-stdin", o.passwordStdin,
               "read the password from the first line of stdin")
      ->excludes(passwordEnv);
  app.add_option("--source", given.source, "dravik_pro or dravik_std (default: dravik_std)")
      ->type_name("SOURCE")
      ->check(CLI::IsMember({std::string(kDravikPro), std::string(kDravikStd)}).description(""));
  // Each --categories adds its list to those before it.
  app.add_option("--categories", given.categories, categoriesHelp())
      ->type_name("LIST")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag(
      "--subno-to-no", o.subnoToNo,
      "weighed items' number is in the self-assigned code\n(not with --source dravik_std)");
  addText(app, "--log", o.logFile,
          "append the run's events to FILE instead of the day's\nrun log in the user's data folder")
      ->type_name("FILE");
  addText(app, "--report", o.reportFile,
          "write the run's HTML report to FILE instead of beside\nthe run log")
      ->type_name("FILE");
  app.add_option("--events", given.events, "one JSON object per line on stdout")
      ->type_name("jsonl")
      ->check(CLI::IsMember({"jsonl"}).description(""));
  CLI::Option* check =
      app.add_flag("--check", o.check,
                   "connect, change nothing, and report what would make\na run of the chosen "
                   "categories fail or go wrong");
  app.add_flag("--dry-run", o.dryRun,
               "rehearse the whole run on the real target, report\nwhat it would leave, then "
               "roll every change back")
      ->excludes(check);
  app.add_flag("-h,--help", o.help, "this text");
  app.add_flag("--version", o.version, "the version");
  // Declared only to be refused by name: the value after it may be the
  // secret itself, which must never reach an error message. Not in the help.
  given.passwordOption = app.add_option("-p,--password", given.password)->expected(0, 1)->group("");
}

}  // namespace

std::string batchUsage(const std::string& programName) {
  CLI::App app{"", programName};
  Given given;
  declareOptions(app, given);
  return app.help();
}

BatchArgs parseBatchArgs(const std::vector<std::string>& args) {
  CLI::App app{"", std::string(kProgramName)};
  Given given;
  declareOptions(app, given);
  // Windows programs answer "/?" with their usage.
  if (std::find(args.begin(), args.end(), "/?") != args.end()) {
    BatchOptions help;
    help.help = true;
    return BatchArgs{help, {}};
  }
  try {
    app.parse(libraryOrder(args));
  } catch (const CLI::Error& e) {
    if (given.passwordOption->count() > 0) {
      return usageError(kPasswordRefused);
    }
    std::string reason = e.what();
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    return usageError(reason);
  }
  if (given.passwordOption->count() > 0) {
    return usageError(kPasswordRefused);
  }
  BatchOptions options = given.options;
  for (const std::string& list : given.categories) {
    if (auto unknown = tickCategories(list, options.ticked)) {
      return usageError("unknown category '" + *unknown + "'");
    }
  }
  options.sourcePro = given.source == kDravikPro;
  options.eventsJsonl = !given.events.empty();
  if (options.subnoToNo && given.source == kDravikStd) {
    return usageError("--subno-to-no cannot be used with --source dravik_std, which clears it");
  }
  if (options.check && options.dryRun) {
    return usageError("--check and --dry-run exclude each other");
  }
  return BatchArgs{options, {}};
}

int runBatch(const std::vector<std::string>& args, BatchIo& io) {
  const BatchArgs parsed = parseBatchArgs(args);
  if (!parsed.options) {
    io.err << io.programName << ": " << parsed.error << "\n";
    return kExitUsage;
  }
  const BatchOptions& options = *parsed.options;
  if (options.help) {
    io.out << batchUsage(io.programName);
    return kExitCompleted;
  }
  if (options.version) {
    io.out << io.programName << " " << kBatchVersion << "\n";
    return kExitCompleted;
  }

  std::string password;
  if (options.passwordEnv) {
    const auto value = io.getenv ? io.getenv(*options.passwordEnv) : std::nullopt;
    if (!value) {
      io.err << io.programName << ": environment variable '" << *options.passwordEnv
             << "' is not set\n";
      return kExitUsage;
    }
    password = *value;
  } else if (options.passwordStdin) {
    std::getline(io.in, password);
    if (!password.empty() && password.back() == '\r') {
      password.pop_back();
    }
  }

  OpenDefaults defaults = readOpenDefaults(SettingsStore::open());
  if (options.dbms) {
    defaults.settings.DBMS = *options.dbms;
  }
  if (options.dbparm) {
    defaults.settings.DBParm = *options.dbparm;
  }
  const ConnectFields fields{options.server.value_or(defaults.sle_server),
                             options.port.value_or(defaults.sle_port), options.login, password};

  const std::string settingsSource = options.dbms ? "given with --dbms" : defaults.settingsSource;
  const std::string warning = dbmsWarning(defaults.settings.DBMS, settingsSource);
  if (!warning.empty()) {
    io.err << io.programName << ": warning: " << warning << "\n";
  }
  std::unique_ptr<Session> SQLCA = makeSession(defaults.settings.DBMS, defaults.settingsProblem);
  SQLCA->settings = defaults.settings;
  CloseAtExit closing(*SQLCA);
  // Every run leaves its events in a log, so that what was converted, when,
  // and how the verification came out can be shown later.
  const std::string logFile =
      options.logFile.value_or(dailyRunLogFile(io.getenv, std::chrono::system_clock::now()));
  RunLog log(logFile);
  log.setSecret(password);
  if (!log.on() && !logFile.empty()) {
    io.err << io.programName << ": no run log: " << log.problem() << "\n";
  }
  // The connect belongs to the run: its lines carry the run's id too.
  const std::string runId = newRunId();
  log.setRunId(runId);
  BatchUi ui(io, options.eventsJsonl);
  const auto endBeforeRun = [&](std::string_view outcome) {
    log.write(endEvent(outcome));
    ui.end(outcome);
  };

  RunRequest request;
  request.runId = runId;
  request.front = "batch";
  request.program = io.programName;
  request.settings = defaults.settingsSource;
  request.warning = warning;
  request.mode = options.check    ? RunMode::Check
                 : options.dryRun ? RunMode::Rehearse
                                  : RunMode::Convert;
  request.choice = RunChoice{options.sourcePro, options.ticked, false, options.subnoToNo};
  const auto& cats = categories();
  for (std::size_t i = 0; i < cats.size(); ++i) {
    if (options.ticked[i] && cats[i].step != nullptr) {
      request.chosen.emplace_back(cats[i].key);
    }
  }

  const auto started = std::chrono::system_clock::now();
  AssembledRun run;
  bool ran = false;
  // Every way out of the command leaves the run's report.
  const AtExit reportAtExit([&] {
    const ReportHeader header{modeName(request.mode),
                              "batch",
                              SQLCA->settings.ServerName,
                              "tillexv8",
                              fields.sle_sa,
                              reportUser(io.getenv),
                              platform::hostName(),
                              std::string(options.sourcePro ? kDravikPro : kDravikStd),
                              request.chosen,
                              started,
                              std::chrono::system_clock::now(),
                              runId,
                              logFile,
                              ui.outcome()};
    const bool checked = ran && request.mode == RunMode::Check && !run.refused;
    const bool converted = ran && request.mode != RunMode::Check && !run.refused;
    const RunRecord record{header, converted ? &run.report : nullptr,
                           checked ? &run.check : nullptr, ui.messages(), password};
    const std::string file = options.reportFile.value_or(reportFileBeside(logFile, header));
    if (file.empty()) {
      return;
    }
    if (const std::string problem = writeRunReport(file, record); !problem.empty()) {
      io.err << io.programName << ": no report: " << problem << "\n";
    } else if (!options.eventsJsonl) {
      io.out << "Report: " << file << "\n";
    }
  });

  const ConnectOutcome connected = connectTarget(*SQLCA, fields, settingsSource);
  log.write(connectEvent("batch", fields.sle_server, fields.sle_sa, connected.connected,
                         connected.details.empty() ? connected.message
                                                   : connected.message + "\n" + connected.details));
  ui.messageBoxWithDetails(kNoticeTitle, connected.message, connected.details);
  if (!connected.connected) {
    closing.close();
    endBeforeRun("connect-failed");
    return kExitConnectFailed;
  }
  const std::vector<std::string> leftOff = triggersLeftOff(*SQLCA);
  if (!leftOff.empty()) {
    std::string tables;
    for (const auto& table : leftOff) {
      tables += (tables.empty() ? "" : ", ") + table;
    }
    io.err << io.programName
           << ": triggers found switched off (an earlier run did not finish): " << tables
           << "; this run's close sequence switches them on\n";
  }
  if (ui.interruptRequested()) {
    closing.close();
    endBeforeRun("stopped");
    return kExitInterrupted;
  }
  if (options.check && request.chosen.empty()) {
    ui.messageBox(kNoticeTitle, "请选择需要传输的信息!");
    closing.close();
    endBeforeRun("nothing-chosen");
    return kExitNothingChosen;
  }

  run = assembleRun(*SQLCA, ui, log, request);
  ran = true;
  const CloseOutcome closed = closing.close();
  ui.finishLiveLine();
  if (closed.failed) {
    log.write(messageEvent(kNoticeTitle, closed.message, {}));
    ui.messageBox(kNoticeTitle, closed.message);
  }
  if (run.refused) {
    ui.end("refused");
    return kExitRefused;
  }

  if (options.check) {
    ui.checked(run.check);
    if (!options.eventsJsonl) {
      io.out << "\n" << checkTable(run.check);
      io.out.flush();
    }
    const bool failed = run.check.willFail() || !run.triggersNotRestored.empty();
    ui.end(failed ? "failed" : "completed");
    return failed ? kExitFailed : kExitCompleted;
  }

  const RunReport& report = run.report;
  if (options.dryRun) {
    if (run.rehearsalUndone < 0) {
      io.err << io.programName << ": the rehearsal could not be rolled back: " << run.rehearsalError
             << "\n";
      ui.end("failed");
      return kExitFailed;
    }
    if (!options.eventsJsonl) {
      io.out << "\nDry run: every change was rolled back; the databases are as they were.\n";
    }
  }

  if (report.outcome == RunOutcome::NothingChosen) {
    ui.end(closed.failed ? "close-failed" : "nothing-chosen");
    return closed.failed ? kExitCloseFailed : kExitNothingChosen;
  }
  if (!options.eventsJsonl) {
    io.out << "\n" << runSummary(report);
    io.out.flush();
  }
  // A stop that came after the last step (during the verification or the
  // close) still ends the command as stopped: the operator asked for it,
  // and a script must not take the run for a failure of its own.
  if (report.interrupted || ui.interruptRequested()) {
    ui.end("stopped");
    return kExitInterrupted;
  }
  if (report.outcome != RunOutcome::Completed || report.failureShown ||
      report.verificationFlagged() || !run.triggersNotRestored.empty()) {
    ui.end("failed");
    return kExitFailed;
  }
  if (closed.failed) {
    ui.end("close-failed");
    return kExitCloseFailed;
  }
  ui.end("completed");
  return kExitCompleted;
}

}  // namespace cvt
