#pragma once

#include <string>

namespace cvt {

// Who runs a conversion on a target: enough for an operator to find the
// other run (the machine, the program and its process, since when, and the
// run's id in its log).
struct RunHolder {
  std::string host;
  std::string program;
  std::string pid;
  std::string started;  // local time, 2026-12-12 10:30:00
  std::string runId;

  // As key=value lines, the form kept where another process reads it.
  std::string text() const;
  // Reads text(); unknown lines are ignored, missing keys stay empty.
  static RunHolder parse(const std::string& text);
  // One line for a message: "host pc1, program convert-batch, process 42,
  // since 2026-12-12 10:30:00, run 20261212-103000-42", or its Chinese
  // form for the operator ("主机 pc1，程序 …").
  enum class Language { English, Chinese };
  std::string describe(Language language = Language::English) const;
  // This process as it names itself while it holds a target.
  static RunHolder thisProcess(const std::string& program, const std::string& runId);
};

// The outcome of an attempt to take a target for a run.
struct TargetLock {
  enum class State {
    Taken,   // the session holds the target until unlockTarget() or disconnect
    Held,    // another run holds it: `holder` says whose
    Failed,  // the lock could not be asked for: `text` says why
  };
  State state = State::Failed;
  RunHolder holder;
  std::string text;
};

}  // namespace cvt
