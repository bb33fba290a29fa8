// convert-batch run as a real process on the embedded backend.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo/generator.h"
#include "support/db_folder.h"

namespace cvt {
namespace {

using test::DbFolder;

// Exit status and captured streams of one child run. The status stays -1 when the launch failed
// before the fork or the child did not end through exit, so any expectation on a particular status
// then fails.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  // Splits `out` at each '\n'. A trailing newline yields no empty last element, so "a\nb\n" gives
  // {"a","b"}, while "a\n\nb" keeps the empty middle line. Empty output gives an empty vector.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) {
        end = out.size();
      }
      result.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
};

// The program is looked for in CONVERT_BUILD_DIR, or in the current directory when that variable
// is unset.
std::string batchExecutable() {
  const char* dir = std::getenv("CONVERT_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/convert-batch";
}

// Tests build this positionally: {args}, {args, env} or {args, env, stdinText}. Fields left out
// keep their defaults, so a plain run has no extra environment, empty stdin and stdout on a pipe.
struct Launch {
  std::vector<std::string> args;
  std::map<std::string, std::string> env{};  // added to a minimal environment
  std::string stdinText{};
  bool terminal = false;  // stdout on a pseudo-terminal instead of a pipe
  // Called with each complete stdout line as it arrives; may signal `pid`.
  std::function<void(const std::string& line, pid_t pid)> onLine{};
};

// Runs convert-batch and collects its exit status and output.
Outcome run(const Launch& launch) {
  // One pipe for each of the child's stdin, stdout and stderr. Index 0 is the read end and 1 the
  // write end.
  int inPipe[2];
  int outPipe[2];
  int errPipe[2];
  // On failure the default Outcome goes back with status -1, which the callers' status checks then
  // report.
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  // The slave's name is taken before the fork because the child only needs the name to open its
  // end.
  int ptyMaster = -1;
  std::string ptyName;
  if (launch.terminal) {
    ptyMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (ptyMaster < 0 || grantpt(ptyMaster) != 0 || unlockpt(ptyMaster) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return {};
    }
    ptyName = ptsname(ptyMaster);
  }

  // The settings file is pointed at a path that does not exist, so a run never reads settings from
  // the machine it runs on. A test that wants settings names its own file through `env`.
  std::vector<std::string> envText = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                      "CONVERT_SETTINGS_FILE=/nonexistent/settings.ini"};
  // Each override first drops any entry of the same name (rfind(x, 0) == 0 is a prefix test), so
  // CONVERT_SETTINGS_FILE is replaced rather than listed twice.
  for (const auto& [name, value] : launch.env) {
    std::erase_if(envText, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    envText.push_back(name + "=" + value);
  }
  // argv[0] must be the full path because execve does not search PATH.
  std::vector<std::string> argText = {batchExecutable()};
  argText.insert(argText.end(), launch.args.begin(), launch.args.end());

  const pid_t pid = fork();
  if (pid == 0) {
    // In the child, fds 0, 1 and 2 are rewired. In terminal mode stdout is the pseudo-terminal
    // slave, so the program sees a terminal there. stderr is always the pipe.
    dup2(inPipe[0], 0);
    if (launch.terminal) {
      const int slave = open(ptyName.c_str(), O_RDWR);
      dup2(slave, 1);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    // Every original descriptor is closed after the dup2 calls. This leaves the parent with the
    // only write end of the stdin pipe, so the child sees EOF once the parent closes it.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      close(fd);
    }
    // The arrays point into argText and envText's own buffers, which stay alive until execve
    // replaces the process.
    std::vector<char*> argv;
    for (auto& a : argText) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Exit code 127 marks a failed execve, the code shells use for a command they could not run.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends so that reads on stdout and stderr hit EOF as soon as the
  // child exits.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // The whole stdin text goes in before any output is read, then the pipe is closed so a reader
  // such as --password-stdin sees end of input.
  if (!launch.stdinText.empty()) {
    const ssize_t written = write(inPipe[1], launch.stdinText.data(), launch.stdinText.size());
    EXPECT_EQ(written, static_cast<ssize_t>(launch.stdinText.size()));
  }
  close(inPipe[1]);

  Outcome outcome;
  // In terminal mode the output comes from the pty master. The stdout pipe is then unused, and its
  // read end is closed.
  const int outFd = launch.terminal ? ptyMaster : outPipe[0];
  if (launch.terminal) {
    close(outPipe[0]);
  }
  // lineStart is the first byte of `out` not yet handed to onLine. Only complete lines are handed
  // on. A last line without a newline stays in `out` but never reaches onLine.
  std::size_t lineStart = 0;
  bool outOpen = true;
  bool errOpen = true;
  // The loop runs until both streams are closed. A closed stream's entry gets fd -1, which poll
  // ignores.
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    // Sixty seconds without activity on either stream counts as a hang. The child is killed, and
    // the waitpid below still reaps it.
    if (poll(fds, 2, 60000) <= 0) {
      ADD_FAILURE() << "convert-batch hangs";
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    // POLLHUP and POLLERR are accepted too, so a closed stream leads to a read returning 0 or -1
    // and ends that side.
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(outFd, buffer, sizeof buffer);
      if (n <= 0) {
        outOpen = false;  // a pty reports EIO once the child has gone
      } else {
        outcome.out.append(buffer, static_cast<std::size_t>(n));
        // Every newline found since lineStart yields one line. The callback may signal the child
        // in the middle of the run, which the Ctrl-C test relies on.
        for (std::size_t end; (end = outcome.out.find('\n', lineStart)) != std::string::npos;
             lineStart = end + 1) {
          if (launch.onLine) {
            launch.onLine(outcome.out.substr(lineStart, end - lineStart), pid);
          }
        }
      }
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
      if (n <= 0) {
        errOpen = false;
      } else {
        outcome.err.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Both read ends are closed before waiting. The child has normally exited already, since its
  // streams reached EOF.
  close(outFd);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal maps to -1. A status of 130 therefore means the program itself chose exit
  // code 130.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// The options that reach the embedded databases of `db`.
std::vector<std::string> target(const DbFolder& db, std::vector<std::string> more) {
  // The embedded backend with the DbFolder's directory as server. `more` comes after these
  // options, so a later --server or --dbms in it would come after the defaults.
  std::vector<std::string> args = {"--dbms", "SQLite", "--server", db.path()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Known prior content on both sides. The target holds one old region code 9901, one old brand
// 0777, cashiers 9999 and 0001, item A1 and branch 0001. The source holds regions 0101 and 02 and
// one item class. The expectations below are counted from these rows.
void seed(const DbFolder& db) {
  db.exec("tillexv8", R"SQL(
    INSERT INTO t_bd_base_code(type_no, code_id, code_name) VALUES
      ('RG', '9901', 'old'), ('PP', '0777', 'old brand');
    INSERT INTO t_rm_cashier(cashier_id) VALUES ('9999'), ('0001');
    INSERT INTO t_bd_item_info(item_no, price) VALUES ('A1', 3);
    INSERT INTO t_bd_branch_info(branch_no, property) VALUES ('0001', '0');
  )SQL");
  db.exec("dravik_std", R"SQL(
    INSERT INTO bi_t_region_info VALUES ('0101', 'north'), ('02', 'south');
    INSERT INTO bi_t_item_cls(item_clsno, item_clsname, item_flag) VALUES ('10001', 'b', '1');
  )SQL");
}

// Rows in tsql_trigger_off. Every run is expected to end with this at "0", meaning all triggers
// are switched back on.
Value triggersOff(const DbFolder& db) {
  return db.scalar("tillexv8", "SELECT count(*) FROM tsql_trigger_off");
}

// Only a prefix, because the step event goes on with fields that differ between runs.
const char* const kStepRegionOk = R"({"event":"step","category":"region","ok":true,"rows":2,)";

// Each case pairs arguments with the word the single stderr line must name. Each must exit 2 with
// nothing on stdout and must never repeat a password. A password given on the command line is
// refused by pointing at --password-env.
TEST(BatchCommand, BadUsageExitsWithAOneLineReason) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "--bogus"},
      {{"--categories", "region,nope"}, "nope"},
      {{"--source", "dravik_x"}, "dravik_x"},
      {{"--source=dravik_std", "--subno-to-no"}, "--subno-to-no"},
      {{"--events", "xml"}, "xml"},
      {{"--server"}, "--server"},
      {{"leftover"}, "leftover"},
      {{"--password-env", "PW", "--password-stdin"}, "--password-stdin"},
      {{"--password-env", "CONVERT_TEST_UNSET_VARIABLE"}, "CONVERT_TEST_UNSET_VARIABLE"},
      {{"--password", "hunter2"}, "--password-env"},
      {{"--password=hunter2"}, "--password-env"},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(args.front());
    // Only args are given, so no extra environment and no stdin.
    const Outcome o = run({args});
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(named), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("hunter2"), std::string::npos) << "a password echoed: " << o.err;
  }
}

// --help and --version both exit 0. The version text must begin with the program name and a space.
TEST(BatchCommand, HelpAndVersion) {
  const Outcome help = run({{"--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--categories"), std::string::npos);
  const Outcome version = run({{"--version"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("convert-batch ", 0), 0U) << version.out;
}

// The connection comes from a settings file in the folder instead of --dbms/--server. The stdin
// password is read but plays no part for a folder backend.
TEST(BatchCommand, CompletedRunReportsEveryEventInOrder) {
  DbFolder db;
  seed(db);
  // The connection comes from the settings store, as for the window.
  const std::string ini = db.path() + "/settings.ini";
  // The ini uses a registry-key style section name, with DBMS and ServerName keys, the same store
  // the window reads.
  std::ofstream(ini) << "[HKEY_LOCAL_MACHINE\\Software\\Vantor\\tillex\\8.0]\nDBMS=SQLite\n"
                     << "ServerName=" << db.path() << "\n";

  // Arguments, then environment, then stdin text, in Launch field order.
  const Outcome o = run({{"--categories", "region", "--events", "jsonl", "--password-stdin"},
                         {{"CONVERT_SETTINGS_FILE", ini}},
                         "not used by a folder\nsecond line\n"});

  EXPECT_EQ(o.status, 0) << o.err;
  const auto lines = o.lines();
  // Exactly ten lines: connect message, progress lines, the region step, completion status,
  // verification, completion message and end.
  ASSERT_EQ(lines.size(), 10U) << o.out;
  EXPECT_EQ(lines[0], R"({"event":"message","title":"提示","text":"连接数据库成功!"})");
  EXPECT_EQ(lines[1], R"({"event":"progress","width":0,"status":""})");
  EXPECT_EQ(lines[2], R"({"event":"progress","width":0,"status":"正在删除区域信息"})");
  EXPECT_EQ(lines[3], R"({"event":"progress","width":1024,"status":"正在导入区域信息"})");
  EXPECT_EQ(lines[4], R"({"event":"progress","width":2048,"status":""})");
  EXPECT_EQ(lines[5].rfind(kStepRegionOk, 0), 0U) << lines[5];
  EXPECT_EQ(lines[6], R"({"event":"progress","width":2048,"status":"数据传输完成"})");
  // The verification is on record before the completion message waits.
  EXPECT_EQ(
      lines[7],
      R"({"event":"verify","category":"region","source":2,"target":2,"explained":0,"ok":true})");
  EXPECT_EQ(lines[8], R"({"event":"message","title":"提示","text":"数据传输完成!"})");
  EXPECT_EQ(lines[9], R"({"event":"end","outcome":"completed"})");
  // The two source regions replaced the old 9901 row, the branch price fill left one row, and the
  // triggers are on again.
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM t_bd_base_code WHERE type_no='RG'"), "2");
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM t_pc_branch_price"), "1");
  EXPECT_EQ(triggersOff(db), "0");
}

// The lines of a run log, each without its leading time and run id, which
// every line carries and which is one for the whole run.
std::vector<std::string> logLines(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string run;
  for (std::string line; std::getline(in, line);) {
    auto event = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(event.begin().key(), "time") << line;
    event.erase("time");
    EXPECT_EQ(event.begin().key(), "run") << line;
    // A "connect" event starts a new run, so its id becomes the one that following lines must
    // carry.
    if (run.empty() || event.value("event", "") == "connect") {
      run = event["run"];
    }
    EXPECT_EQ(event["run"], run) << line;
    event.erase("run");
    out.push_back(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return out;
}

// XDG_DATA_HOME is pointed into the folder, so the daily log and report land under home/convert.
// The password comes from an environment variable and must never reach a log line.
TEST(BatchLog, EveryRunAppendsItsEventsToTheDaysLogOrTheGivenFile) {
  DbFolder db;
  seed(db);
  const std::string home = db.path() + "/data-home";
  const std::string secret = "Geheim-Pass1";
  const Outcome o = run({target(db, {"--categories", "region", "--events", "jsonl",
                                     "--password-env", "CONVERT_TEST_PW"}),
                         {{"CONVERT_TEST_PW", secret}, {"XDG_DATA_HOME", home}}});
  ASSERT_EQ(o.status, 0) << o.err;

  // The day's log, with the run's report beside it.
  std::string daily;
  std::vector<std::string> reports;
  // The ternary picks the target. A .jsonl name goes to `daily`, and any other name to a new
  // element of `reports`.
  for (const auto& entry : std::filesystem::directory_iterator(home + "/convert")) {
    (entry.path().extension() == ".jsonl" ? daily : reports.emplace_back()) =
        entry.path().filename().string();
  }
  ASSERT_FALSE(daily.empty());
  daily = home + "/convert/" + daily;
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].rfind("report-", 0), 0U) << reports[0];
  // 13 is the length of "-convert.html", so the report name must end with it.
  EXPECT_EQ(reports[0].substr(reports[0].size() - 13), "-convert.html") << reports[0];
  // The connect attempt, the run's start (who runs it, where), then what
  // --events prints after the connect, progress aside.
  const auto logged = logLines(daily);
  ASSERT_GE(logged.size(), 2U);
  EXPECT_EQ(logged[0], R"({"event":"connect","front":"batch","server":")" + db.path() +
                           R"(","login":"sa","ok":true,"text":"连接数据库成功!"})");
  EXPECT_EQ(logged[1].rfind(R"({"event":"start","front":"batch","mode":"convert","server":")" +
                                db.path() +
                                R"(","login":"sa","database":"tillexv8","source":"dravik_std",)"
                                R"("categories":["region"],"host":")",
                            0),
            0U)
      << logged[1];
  EXPECT_NE(logged[1].find(R"("program":"convert-batch","pid":")"), std::string::npos);
  // The expected log is the connect and start lines, then what stdout printed, minus progress
  // events and the connect message. The logged connect event stands for that message.
  std::vector<std::string> expected(logged.begin(), logged.begin() + 2);
  for (const auto& line : o.lines()) {
    if (line.find(R"({"event":"progress")") != 0 && line.find("连接数据库成功") == line.npos) {
      expected.push_back(line);
    }
  }
  EXPECT_EQ(logged, expected);

  // --log writes elsewhere and leaves the day's log alone; a second run
  // appends.
  const std::string elsewhere = db.path() + "/runs.jsonl";
  // Two runs with --log: the daily log keeps its length, and the named file gets both runs, two
  // "end" events in all.
  for (int i = 0; i < 2; ++i) {
    const Outcome again = run({target(db, {"--categories", "region", "--log", elsewhere,
                                           "--password-env", "CONVERT_TEST_PW"}),
                               {{"CONVERT_TEST_PW", secret}, {"XDG_DATA_HOME", home}}});
    EXPECT_EQ(again.status, 0) << again.err;
  }
  EXPECT_EQ(logLines(daily).size(), expected.size());
  const auto twice = logLines(elsewhere);
  EXPECT_EQ(
      std::count_if(twice.begin(), twice.end(),
                    [](const std::string& l) { return l.find(R"("event":"end")") != l.npos; }),
      2);
  for (const auto& line : twice) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// The extra source region '010102' is cut to left(...,4) = '0101', which clashes with the imported
// 0101 on the unique key. The pp step runs first and commits, the region step rolls back, and the
// run exits 1.
TEST(BatchCommand, FailedStepRollsBackAndTheCloseSequenceStillRuns) {
  DbFolder db;
  seed(db);
  db.exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('010102', 'clash');");

  const Outcome o = run({target(db, {"--categories", "pp,region", "--events=jsonl",
                                     "--password-env", "CONVERT_TEST_PW"}),
                         {{"CONVERT_TEST_PW", "pw"}}});

  EXPECT_EQ(o.status, 1) << o.err;
  const auto lines = o.lines();
  // The reason follows the message's own text: the engine's text and the
  // statement that failed.
  const std::string failed =
      R"({"event":"message","title":"提示","text":"导入区域信息失败！","details":"Database error: )";
  const auto at = o.out.find(failed);
  ASSERT_NE(at, std::string::npos) << o.out;
  // The failure line runs from the match up to the next newline.
  const std::string line = o.out.substr(at, o.out.find('\n', at) - at);
  EXPECT_NE(line.find("UNIQUE"), std::string::npos) << line;
  EXPECT_NE(line.find(R"(\nStatement: insert into t_bd_base_code(type_no,code_id,code_name) )"
                      R"(select 'RG',left(region_no,4),region_name from )"
                      R"(dravik_std..bi_t_region_info"})"),
            std::string::npos)
      << line;
  EXPECT_NE(o.out.find(R"({"event":"step","category":"region","ok":false,)"), std::string::npos);
  EXPECT_EQ(o.out.find("数据传输完成!"), std::string::npos);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"event":"end","outcome":"failed"})");
  // Brands were committed by their step, regions rolled back; the close
  // sequence switched the committed suspension off again.
  EXPECT_EQ(db.scalar("tillexv8", "SELECT code_id FROM t_bd_base_code WHERE type_no='PP'"), "0001");
  EXPECT_EQ(db.scalar("tillexv8", "SELECT code_id FROM t_bd_base_code WHERE type_no='RG'"), "9901");
  EXPECT_EQ(triggersOff(db), "0");
}

// A trigger aborts every insert into t_pc_branch_price. The run still completes after the failure
// message but exits 1, and the two regions stay imported.
TEST(BatchCommand, FailedBranchPriceFillCompletesButExitsWithFailure) {
  DbFolder db;
  seed(db);
  db.exec("tillexv8",
          "CREATE TRIGGER refuse_prices BEFORE INSERT ON t_pc_branch_price "
          "BEGIN SELECT RAISE(ABORT, 'no prices'); END;");

  const Outcome o = run({target(db, {"--categories", "region", "--events", "jsonl"})});

  EXPECT_EQ(o.status, 1) << o.err;
  const std::string failed =
      R"({"event":"message","title":"提示","text":"生成分店价格信息失败！\n原因：)";
  const auto at = o.out.find(failed);
  ASSERT_NE(at, std::string::npos) << o.out;
  // Searching from `at` checks that the completion message comes after the failure.
  EXPECT_GT(o.out.find("数据传输完成!", at), at);
  EXPECT_EQ(o.lines().back(), R"({"event":"end","outcome":"failed"})");
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM t_bd_base_code WHERE type_no='RG'"), "2");
}

// A completed run whose target does not hold what the source had (here a
// target trigger throws a region away) is not reported as a success.
TEST(BatchCommand, FlaggedVerificationCompletesButExitsWithFailure) {
  // A target trigger deletes code '02' right after its insert. The source counts 2 and the target
  // 1, so verification is not ok and the exit status is 1.
  DbFolder db;
  seed(db);
  db.exec("tillexv8",
          "CREATE TRIGGER lose_region AFTER INSERT ON t_bd_base_code WHEN NEW.code_id = '02' "
          "BEGIN DELETE FROM t_bd_base_code WHERE code_id = NEW.code_id; END;");

  const Outcome o = run({target(db, {"--categories", "region", "--events", "jsonl"})});

  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.out.find(R"({"event":"message","title":"提示","text":"数据传输完成!"})"),
            std::string::npos);
  EXPECT_NE(
      o.out.find(
          R"({"event":"verify","category":"region","source":2,"target":1,"explained":0,"ok":false})"),
      std::string::npos)
      << o.out;
  EXPECT_EQ(o.lines().back(), R"({"event":"end","outcome":"failed"})");
}

// Plain output puts the details under the message, indented four spaces. The Statement line must
// begin at the first newline after the engine error, so nothing sits between the two.
TEST(BatchCommand, PlainOutputIndentsTheReasonUnderAFailureMessage) {
  DbFolder db;
  seed(db);
  db.exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('010102', 'clash');");

  const Outcome o = run({target(db, {"--categories", "region"})});

  EXPECT_EQ(o.status, 1) << o.err;
  const std::string failed = "提示: 导入区域信息失败！\n    Database error: ";
  const auto at = o.out.find(failed);
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("\n    Statement: insert into t_bd_base_code(type_no,", at),
            o.out.find('\n', at + failed.size()))
      << o.out;
}

// A failed class fix-up is shown, its rollback kept, and the run completes
// with the failure's exit status.
TEST(BatchCommand, FailedClassFixUpCompletesButExitsWithFailure) {
  // Source classes '9' (one character) and '01010201' make the class fix-up fail with "Invalid
  // length". The step itself is still reported ok, the run completes, and the fix-up's rollback
  // leaves the long code without a parent.
  DbFolder db;
  seed(db);
  db.exec("dravik_std", R"SQL(
    INSERT INTO bi_t_item_cls(item_clsno, item_clsname, item_flag)
      VALUES ('9', 'one character', '0'), ('010101', 'c', '0'), ('01010201', 'long', '0');
  )SQL");

  const Outcome o = run({target(db, {"--categories", "cls", "--events", "jsonl"})});

  EXPECT_EQ(o.status, 1) << o.err;
  const std::string failed =
      R"({"event":"message","title":"提示","text":"修改商品类别信息失败！\n原因：Invalid length)";
  const auto at = o.out.find(failed);
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_NE(o.out.find(R"(,"details":"Database error: )", at), std::string::npos);
  EXPECT_NE(o.out.find(R"({"event":"step","category":"cls","ok":true,)", at), std::string::npos);
  EXPECT_NE(o.out.find(R"("text":"数据传输完成!"})", at), std::string::npos);
  EXPECT_EQ(o.lines().back(), R"({"event":"end","outcome":"failed"})");
  // The fix-up was rolled back: the long code stays, no parent was set.
  EXPECT_EQ(db.scalar("tillexv8",
                      "SELECT count(*) FROM t_bd_item_cls WHERE item_clsno='01010201' "
                      "AND cls_parent IS NULL"),
            "1");
}

// Exit 3 is a failed connect and exit 4 an empty choice. The empty directory holds no databases to
// connect to.
TEST(BatchCommand, ConnectFailureAndNothingChosenHaveTheirOwnStatuses) {
  DbFolder db;
  seed(db);
  const std::string empty = db.path() + "/empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);

  const Outcome noTarget =
      run({{"--dbms", "SQLite", "--server", empty, "--categories", "all", "--events", "jsonl"}});
  EXPECT_EQ(noTarget.status, 3);
  const auto lines = noTarget.lines();
  ASSERT_EQ(lines.size(), 2U) << noTarget.out;
  EXPECT_EQ(lines[0].rfind(R"({"event":"message","title":"提示","text":"连接数据库失败!)", 0), 0U)
      << lines[0];
  EXPECT_EQ(lines[1], R"({"event":"end","outcome":"connect-failed"})");

  // Without a DBMS the failure says in Chinese where the settings were
  // looked for and how to name another file; the store's own reason
  // follows as the details.
  const Outcome noSettings = run({{"--server", db.path(), "--categories", "all"}});
  // No --dbms is given and the default settings path does not exist. The message names that path
  // and the environment variable, with the store's own reason indented as details.
  EXPECT_EQ(noSettings.status, 3);
  EXPECT_NE(noSettings.out.find("提示: 连接数据库失败!没有配置数据库接口（DBMS）。连接设置取自“/"
                                "nonexistent/settings.ini”；可以用环境变量 CONVERT_SETTINGS_FILE "
                                "指定另一个设置文件。\n    No database interface (DBMS) is "
                                "configured: the settings file /nonexistent/settings.ini does not "
                                "exist.\n"),
            std::string::npos)
      << noSettings.out;

  // No --categories means nothing chosen, exit 4. The triggers end on, and the seeded base codes,
  // one RG and one PP, are untouched.
  const Outcome nothing = run({target(db, {"--events", "jsonl"})});
  EXPECT_EQ(nothing.status, 4);
  EXPECT_NE(nothing.out.find(R"("text":"请选择需要传输的信息!"})"), std::string::npos);
  EXPECT_NE(nothing.out.find(R"({"event":"end","outcome":"nothing-chosen"})"), std::string::npos);
  EXPECT_EQ(triggersOff(db), "0");
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM t_bd_base_code"), "2");
}

// "--server=" gives an empty server name and connect fails with 3. With repeated options, the
// later --server wins, while both the region and the cashier steps run.
TEST(BatchCommand, EmptyValueAfterEqualsAndTheLastOfARepeatedOption) {
  DbFolder db;
  seed(db);
  // "--server=" gives an empty server name, not the next argument.
  const Outcome empty = run({{"--dbms=SQLite", "--server=", "--events", "jsonl"}});
  EXPECT_EQ(empty.status, 3) << empty.err;
  EXPECT_EQ(empty.lines().back(), R"({"event":"end","outcome":"connect-failed"})");

  const Outcome repeated =
      run({{"--dbms", "SQLite", "--server", "/nonexistent", "--server=" + db.path(), "--categories",
            "region", "--categories=cashier", "--events", "jsonl"}});
  EXPECT_EQ(repeated.status, 0) << repeated.out << repeated.err;
  EXPECT_NE(repeated.out.find(kStepRegionOk), std::string::npos);
  EXPECT_NE(repeated.out.find(R"({"event":"step","category":"cashier","ok":true,)"),
            std::string::npos);
}

TEST(BatchCommand, TextThatIsNotUtf8KeepsItsPlaceInTheEvents) {
  // The connect message quotes the folder, whose name here holds a stray
  // byte, a cut-off character and a control character.
  const Outcome o = run(
      {{"--dbms", "SQLite", "--server", "/nonexistent/a\xff\xe4\xb8z\x01", "--events", "jsonl"}});

  EXPECT_EQ(o.status, 3);
  const auto lines = o.lines();
  ASSERT_EQ(lines.size(), 2U) << o.out;
  EXPECT_NE(lines[0].find("/nonexistent/a\xEF\xBF\xBD\xEF\xBF\xBDz\\u0001"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], R"({"event":"end","outcome":"connect-failed"})");
}

// Plain output has no carriage returns on a pipe. The summary table starts at "category" and ends
// at the first blank line: three lines, a header plus region and cashier. The verify table
// follows, where the cashier row reads 0, 1, 1 and ok.
TEST(BatchCommand, PlainOutputEndsWithTheSummary) {
  DbFolder db;
  seed(db);

  const Outcome o = run({target(db, {"--categories", "region,cashier"})});

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("提示: 数据传输完成!\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("正在导入收银员信息\n"), std::string::npos);
  EXPECT_EQ(o.out.find('\r'), std::string::npos);
  // Everything from the first "category" header on, so the summary and the verify table can be cut
  // apart at the blank line.
  const auto tables = o.out.substr(o.out.find("category"));
  const auto summary = tables.substr(0, tables.find("\n\n") + 1);
  EXPECT_NE(summary.find("region"), std::string::npos) << summary;
  EXPECT_NE(summary.find("cashier"), std::string::npos) << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 3) << summary;
  // Then the verification: the spared cashier 9999 explains the extra row.
  const auto verify = tables.substr(summary.size() + 1);
  EXPECT_EQ(verify.rfind("verify", 0), 0U) << verify;
  EXPECT_NE(verify.find("cashier           0           1           1  ok\n"), std::string::npos)
      << verify;
}

// On a pseudo-terminal the status line is redrawn with a carriage return and the
// erase-to-end-of-line escape. The completion message and summary still appear.
TEST(BatchCommand, TerminalRedrawsTheStatusLineInPlace) {
  DbFolder db;
  seed(db);
  Launch launch{target(db, {"--categories", "region"})};
  launch.terminal = true;

  const Outcome o = run(launch);

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\r\x1b[K["), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("数据传输完成!"), std::string::npos);
  EXPECT_NE(o.out.find("category"), std::string::npos);
}

// 300000 extra RG rows plus the seeded 9901 give the expected 300001. SIGINT is sent once the
// delete-regions status line appears. Exit 130, an end event of "stopped", no cashier step and an
// unchanged database show the stop and the rollback.
TEST(BatchCommand, CtrlCStopsBetweenStatementsAndClosesCleanly) {
  DbFolder db;
  seed(db);
  // Enough regions for their deletion to take a moment. Wherever the stop
  // lands, the next statement is never sent and the rollback keeps the old
  // regions.
  db.exec("tillexv8", R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)
    INSERT INTO t_bd_base_code(type_no, code_id, code_name) SELECT 'RG', 'R' || i, 'r' FROM n;
  )SQL");
  Launch launch{target(db, {"--categories", "region,cashier", "--events", "jsonl"})};
  // Runs on the reading side for each stdout line and signals the child from there.
  launch.onLine = [](const std::string& line, pid_t pid) {
    if (line.find("正在删除区域信息") != std::string::npos) {
      usleep(50000);  // most often lands inside the deletion
      kill(pid, SIGINT);
    }
  };

  const Outcome o = run(launch);

  EXPECT_EQ(o.status, 130) << o.out << o.err;
  EXPECT_NE(o.out.find(R"({"event":"end","outcome":"stopped"})"), std::string::npos);
  EXPECT_EQ(o.out.find("收银员"), std::string::npos) << "the cashiers must not run";
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM t_bd_base_code WHERE type_no='RG'"),
            "300001");
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM t_rm_cashier"), "2");
  EXPECT_EQ(triggersOff(db), "0");
}

// Another process holding the target: reading it (its shared lock keeps
// every commit out) or writing it (its write lock keeps every write out).
class Lock {
 public:
  Lock(const DbFolder& db, const char* begin) {
    sqlite3_open(db.file("tillexv8").c_str(), &handle_);
    sqlite3_exec(handle_, begin, nullptr, nullptr, nullptr);
  }
  ~Lock() { sqlite3_close(handle_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  sqlite3* handle_ = nullptr;
};

// The SELECT is needed because a plain BEGIN takes no lock until the first read, and that read
// takes the shared lock.
constexpr const char* kReading = "BEGIN; SELECT count(*) FROM sqlite_master;";
// BEGIN IMMEDIATE takes the write lock at once, so every write of the run is kept out.
constexpr const char* kWriting = "BEGIN IMMEDIATE;";

// Each case gets a fresh folder. The Lock lives only in the inner block, so the run happens under
// the lock and the checks after it read freely. The old region 9901 must survive either way.
TEST(BatchCommand, ALockedTargetFailsTheStepAfterABoundedWaitAndLosesNothing) {
  // The reader lets the step write but not commit; the writer lets it do
  // nothing. Either way the step's failure text of that moment, exit 1.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {kReading, R"("text":"导入区域信息失败！")"},
      {kWriting, R"("text":"删除区域信息失败！")"},
  };
  for (const auto& [begin, message] : cases) {
    SCOPED_TRACE(begin);
    DbFolder db;
    seed(db);
    Outcome o;
    {
      const Lock other(db, begin);
      o = run({target(db, {"--categories", "region", "--events", "jsonl"})});
    }
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.out.find(message), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("数据传输完成!"), std::string::npos);
    EXPECT_EQ(o.lines().back(), R"({"event":"end","outcome":"failed"})");
    EXPECT_EQ(db.scalar("tillexv8", "SELECT code_id FROM t_bd_base_code WHERE type_no='RG'"),
              "9901");
    EXPECT_EQ(triggersOff(db), "0");
  }
}

// With nothing chosen, only the close sequence writes. The reader's lock refuses its commit, which
// gives exit 5, a warning that triggers may still be off, and "close-failed". The suspension was
// not committed either, so the table stays empty.
TEST(BatchCommand, ARefusedCloseCommitSaysTheTriggersMayBeOff) {
  DbFolder db;
  seed(db);
  Outcome o;
  {
    // Nothing chosen: the suspension and the switches on are what the
    // close has to commit.
    const Lock reader(db, kReading);
    o = run({target(db, {"--events", "jsonl"})});
  }
  EXPECT_EQ(o.status, 5) << o.out;
  EXPECT_NE(o.out.find("触发器可能仍处于关闭状态"), std::string::npos) << o.out;
  EXPECT_EQ(o.lines().back(), R"({"event":"end","outcome":"close-failed"})");
  // Nothing was committed: the suspension went with the rest.
  EXPECT_EQ(triggersOff(db), "0");
}

// Rows left in tsql_trigger_off by an earlier run are named in one stderr line and removed.
// 'other' remains, so only the listed tables were switched on. Exit 4 because no category was
// chosen.
TEST(BatchCommand, TriggersLeftOffByAKilledRunAreToldAndSwitchedOn) {
  DbFolder db;
  seed(db);
  db.exec("tillexv8",
          "INSERT INTO tsql_trigger_off VALUES ('t_bd_item_info'), ('t_rm_payflow'), ('other');");
  const Outcome o = run({target(db, {})});
  EXPECT_EQ(o.status, 4);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_NE(o.err.find("t_bd_item_info, t_rm_payflow;"), std::string::npos) << o.err;
  EXPECT_EQ(db.scalar("tillexv8", "SELECT group_concat(table_name) FROM tsql_trigger_off"),
            "other");
}

}  // namespace
}  // namespace cvt

namespace cvt {
namespace {

// Every row of every table of the three databases, in a stable order.
std::string dumpAll(const DbFolder& db) {
  // Each of the three databases, its tables by name and rows ordered by the first column, with
  // NULL written as <null>. Equal dumps mean equal contents.
  std::string out;
  for (const char* name : {"tillexv8", "dravik_pro", "dravik_std"}) {
    for (const auto& table :
         db.query(name, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
      out += std::string(name) + "." + *table[0] + "\n";
      for (const auto& row : db.query(name, "SELECT * FROM \"" + *table[0] + "\" ORDER BY 1")) {
        for (const auto& v : row) {
          out += v.value_or("<null>") + "|";
        }
        out += "\n";
      }
    }
  }
  return out;
}

// The events of a run without the step timings, which differ between runs.
std::vector<std::string> eventsWithoutTimes(const Outcome& o) {
  // Cuts from `,"seconds":` up to the next '}'. For example, `{"rows":2,"seconds":0.12}` becomes
  // `{"rows":2}`, so the timing must be the last field of its object.
  std::vector<std::string> out;
  for (std::string line : o.lines()) {
    const auto at = line.find(",\"seconds\":");
    if (at != std::string::npos) {
      line.erase(at, line.find('}', at) - at);
    }
    out.push_back(line);
  }
  return out;
}

// The fixed seed 5 gives both folders of a test the same demo data. The ASSERT only leaves this
// helper, not the calling test.
void generateDemoInto(const DbFolder& db) {
  DemoOptions options;
  options.folder = db.path();
  options.seed = 5;
  ASSERT_TRUE(generateDemo(options).ok);
}

// The rehearsal shows what the real run shows, then leaves every table of
// the three databases as it was, but for a trigger switched off before it:
// every run, a rehearsal too, ends with the triggers on.
TEST(BatchDryRun, EveryCategoryRehearsedThenRolledBack) {
  DbFolder rehearsed;
  DbFolder real;
  generateDemoInto(rehearsed);
  generateDemoInto(real);
  for (const DbFolder* db : {&rehearsed, &real}) {
    db->exec("tillexv8", "INSERT INTO tsql_trigger_off VALUES ('t_rm_payflow');");
  }
  const std::string before = dumpAll(rehearsed);
  const std::vector<std::string> args = {"--categories",  "all",      "--source", "dravik_pro",
                                         "--subno-to-no", "--events", "jsonl"};

  std::vector<std::string> dryArgs = args;
  dryArgs.emplace_back("--dry-run");
  const Outcome dry = run({target(rehearsed, dryArgs)});
  const Outcome wet = run({target(real, args)});

  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(wet.status, 0) << wet.out << wet.err;
  // With timings removed, rehearsal and real run print the same events line for line.
  EXPECT_EQ(eventsWithoutTimes(dry), eventsWithoutTimes(wet));
  EXPECT_NE(dry.out.find(R"({"event":"verify","category":"stock",)"), std::string::npos);
  EXPECT_EQ(rehearsed.scalar("tillexv8", "SELECT count(*) FROM tsql_trigger_off"), "0");
  rehearsed.exec("tillexv8", "INSERT INTO tsql_trigger_off VALUES ('t_rm_payflow');");
  EXPECT_EQ(dumpAll(rehearsed), before);
  EXPECT_NE(dumpAll(real), before);
}

// A step that fails in a rehearsal fails as in the real run: the same
// messages, the earlier step kept until the end, and then nothing kept.
TEST(BatchDryRun, FailingStepShowsTheSameMessagesAndChangesNothing) {
  // The region clash fails the run in both modes with the same events. Afterwards the rehearsal
  // leaves everything as before, while the real run keeps the committed brand.
  DbFolder rehearsed;
  DbFolder real;
  for (const DbFolder* db : {&rehearsed, &real}) {
    seed(*db);
    db->exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('010102', 'clash');");
  }
  const std::string before = dumpAll(rehearsed);
  const std::vector<std::string> args = {"--categories", "pp,region,cashier", "--events", "jsonl"};
  std::vector<std::string> dryArgs = args;
  dryArgs.emplace_back("--dry-run");

  const Outcome dry = run({target(rehearsed, dryArgs)});
  const Outcome wet = run({target(real, args)});

  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(wet.status, 1);
  EXPECT_EQ(eventsWithoutTimes(dry), eventsWithoutTimes(wet));
  EXPECT_NE(dry.out.find("导入区域信息失败！"), std::string::npos) << dry.out;
  EXPECT_EQ(dumpAll(rehearsed), before);
  // The real run kept the brands that its first step committed.
  EXPECT_EQ(real.scalar("tillexv8", "SELECT code_id FROM t_bd_base_code WHERE type_no='PP'"),
            "0001");
}

}  // namespace
}  // namespace cvt

namespace cvt {
namespace {

// Category and severity of one "check" event, cut out of its JSON line.
struct CheckEvent {
  std::string category;
  std::string severity;
};

// Finds fields by string search, not by parsing. The category runs from after the prefix to the
// next quote, and the severity starts 12 characters after `"severity":"`, the length of that key
// and its opening quote.
std::vector<CheckEvent> checkEvents(const Outcome& o) {
  std::vector<CheckEvent> out;
  const std::string head = R"({"event":"check","category":")";
  for (const auto& line : o.lines()) {
    if (line.rfind(head, 0) != 0) {
      continue;
    }
    const auto end = line.find('"', head.size());
    const auto sev = line.find(R"("severity":")") + 12;
    out.push_back(
        {line.substr(head.size(), end - head.size()), line.substr(sev, line.find('"', sev) - sev)});
  }
  return out;
}

// The demo data holds nothing that would fail, from either source.
TEST(BatchCheck, DemoDataHasNothingThatWillFail) {
  // For each source, the check must find nothing but one warning about the trigger on
  // t_pc_branch_price, and must end "completed" with exit 0.
  DbFolder db;
  generateDemoInto(db);
  for (const char* source : {"dravik_pro", "dravik_std"}) {
    const Outcome o = run(
        {target(db, {"--check", "--categories", "all", "--source", source, "--events", "jsonl"})});
    EXPECT_EQ(o.status, 0) << source << "\n" << o.out << o.err;
    // Not even a warning, but for the one trigger of a written table that
    // the run leaves on: every statement was evaluated.
    const auto events = checkEvents(o);
    ASSERT_EQ(events.size(), 1U) << source << "\n" << o.out;
    EXPECT_EQ(events[0].severity, "warning");
    EXPECT_NE(o.out.find("t_pc_branch_price has trigger tr_branch_price_ins"), std::string::npos)
        << o.out;
    EXPECT_EQ(o.lines().back(), R"({"event":"end","outcome":"completed"})");
  }
}

// Each prepared fault is found under its category with its severity, and
// the check changes nothing in any database, the switched-off trigger
// included.
TEST(BatchCheck, PreparedFaultsAreFoundAndNothingChanges) {
  // The prepared faults are a dropped source cashier table, a dropped column, region '010199'
  // whose first four characters repeat an existing key, a price too large for decimal(16,4), a
  // 13-character g_branch_no that is too long for varchar(10), and switched-off supplier triggers,
  // the only warning.
  DbFolder db;
  generateDemoInto(db);
  db.exec("dravik_pro", R"SQL(
    DROP TABLE pos_t_cashier;
    ALTER TABLE pos_t_spec_price DROP COLUMN other3;
    INSERT INTO bi_t_region_info(region_no, region_name) VALUES ('010199', 'same four');
    UPDATE bi_t_item_info SET price = 123456789012345
      WHERE item_no = (SELECT min(item_no) FROM bi_t_item_info);
  )SQL");
  db.exec("tillexv8", R"SQL(
    UPDATE t_sys_system SET sys_var_value = '1234567890123' WHERE sys_var_id = 'g_branch_no';
    INSERT INTO tsql_trigger_off VALUES ('t_bd_supcust_info');
  )SQL");
  const std::string before = dumpAll(db);

  const Outcome o = run({target(
      db, {"--check", "--categories", "all", "--source", "dravik_pro", "--events", "jsonl"})});

  EXPECT_EQ(o.status, 1) << o.out << o.err;
  const auto events = checkEvents(o);
  struct Expected {
    const char* category;
    const char* severity;
    const char* text;
  };
  for (const Expected& e : {
           Expected{"cashier", "will fail",
                    "the source table dravik_pro..pos_t_cashier does not exist"},
           Expected{"spec_price", "will fail", "pos_t_spec_price.other3 does not exist"},
           Expected{"region", "will fail", "1 key of t_bd_base_code (type_no, code_id)"},
           Expected{"item", "will fail", "t_bd_item_info.price is decimal(16,4)"},
           Expected{"vip", "will fail", "t_rm_vip_consume.branch_no is varchar(10)"},
           Expected{"supcust", "warning", "the triggers of t_bd_supcust_info are switched off"},
       }) {
    // A finding matches when its line starts with the category and severity prefix and holds the
    // expected text anywhere.
    const std::string head = std::string(R"({"event":"check","category":")") + e.category +
                             R"(","severity":")" + e.severity + R"(","text":")";
    bool found = false;
    for (const auto& line : o.lines()) {
      found = found || (line.rfind(head, 0) == 0 && line.find(e.text) != std::string::npos);
    }
    EXPECT_TRUE(found) << e.category << ": " << e.text << "\n" << o.out;
  }
  EXPECT_EQ(o.lines().back(), R"({"event":"end","outcome":"failed"})");
  // Nothing changed but the triggers, switched on as at the end of any run.
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM tsql_trigger_off"), "0");
  // The check switched the supplier triggers on as every run does, so the row is put back before
  // comparing with the dump taken before.
  db.exec("tillexv8", "INSERT INTO tsql_trigger_off VALUES ('t_bd_supcust_info');");
  EXPECT_EQ(dumpAll(db), before);
  EXPECT_GE(events.size(), 6U);

  // The text output: one line per finding, then the verdict.
  const Outcome text =
      run({target(db, {"--check", "--categories", "region", "--source", "dravik_pro"})});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("category  severity   reason\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("verdict: the run would fail (1 will fail, 2 warnings)\n"),
            std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace cvt
