// The batch command's terminal on POSIX systems: arguments, environment and
// output are UTF-8 already; a stop arrives as SIGINT or SIGTERM.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "platform/console.h"

namespace cvt::platform {

namespace {

// Set by the signal handler, read between two statements of the run and
// by the thread that cancels a long statement: a lock-free atomic serves
// both a handler and another thread.
std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

extern "C" void onStopSignal(int /*signal*/) { gStopRequested = true; }

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string programName(int argc, char** argv, const std::string& fallback) {
  if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0') {
    return fallback;
  }
  const std::string path(argv[0]);
  return path.substr(path.find_last_of('/') + 1);
}

void setRedirectedEncoding(TextEncoding /*encoding*/) {}

std::ostream& standardOutput() { return std::cout; }
std::ostream& standardError() { return std::cerr; }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

StopRequests::StopRequests() {
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
}

// The handlers stay to the end of the process: a signal after the run, as
// the program returns, still ends it as stopped rather than killed.
StopRequests::~StopRequests() = default;

bool StopRequests::requested() const { return gStopRequested; }

}  // namespace cvt::platform
