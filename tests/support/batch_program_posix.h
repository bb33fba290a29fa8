#pragma once

// Runs the real convert-batch executable of the build on a test folder,
// the POSIX way (a shell, popen), for the tests that need the whole process.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/db_folder.h"

namespace cvt::test {

struct BatchProgramOutcome {
  int status = -1;  // the exit status, -1 when it did not exit
  std::string out;  // standard output and error together
};

// A text as one shell word.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs the build's convert-batch with `environment` (shell assignments)
// and `arguments` (shell words, as given); the settings store is pointed at
// a file that does not exist so that only the options count.
inline BatchProgramOutcome runBatchCommand(const std::string& environment,
                                           const std::string& arguments) {
  const char* dir = std::getenv("CONVERT_BUILD_DIR");
  const std::string command =
      "CONVERT_SETTINGS_FILE=/nonexistent/settings.ini " + environment + " " +
      shellQuoted(std::string(dir != nullptr ? dir : ".") + "/convert-batch") + " " + arguments +
      " </dev/null 2>&1";
  BatchProgramOutcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    outcome.out = "cannot start " + command;
    return outcome;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    outcome.out.append(buffer, n);
  }
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Runs convert-batch on the folder of `db` with `args` (shell words).
inline BatchProgramOutcome runBatchProgram(const DbFolder& db, const std::string& args) {
  return runBatchCommand({}, "--dbms SQLite --server " + shellQuoted(db.path()) + " " + args);
}

}  // namespace cvt::test
