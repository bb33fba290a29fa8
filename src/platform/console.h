#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The batch command's terminal: its arguments, its two output streams, its
// environment and the operator's request to stop. One implementation per
// platform: console_posix.cpp, console_windows.cpp.
namespace cvt::platform {

// The command-line arguments after the program's name, as UTF-8 whatever
// the system's code page (Windows hands narrow arguments over in its ANSI
// code page, where Chinese becomes '?').
std::vector<std::string> utf8Arguments(int argc, char** argv);

// The name the program's file has (without its folder, and without ".exe"
// on Windows), as its usage text shows it: the installed programs carry a
// prefix the build tree's do not. `fallback` when none is known.
std::string programName(int argc, char** argv, const std::string& fallback);

// An environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// Standard output and error for UTF-8 text. On a Windows console the text
// is written as UTF-16, so Chinese shows as Chinese, and "\r\x1b[K" redraws
// the line in place. Redirected to a file or a pipe on Windows, the text
// goes out in the console's code page (936 on a Chinese Windows; the ANSI
// code page when there is no console), since that is what `type`, `more`
// and batch files read there, or as UTF-8 when that code page is UTF-8
// (chcp 65001). A byte-order mark would not help: those readers ignore it
// and a pipe's reader would see it as text. Elsewhere the UTF-8 bytes go
// out unchanged.
std::ostream& standardOutput();
std::ostream& standardError();

// How redirected text is encoded (Windows only; no effect elsewhere).
// Machine-readable output (JSON lines) is UTF-8 whatever the code page.
// REQUIRES: called before the first standardOutput() or standardError().
enum class TextEncoding { ConsoleCodePage, Utf8 };
void setRedirectedEncoding(TextEncoding encoding);

// Whether standard output is a terminal (a console window on Windows).
bool standardOutputIsTerminal();

// While it lives, the operator's ways of stopping the program set a flag
// instead of ending it at once: Ctrl-C and SIGTERM on POSIX systems;
// Ctrl-C, Ctrl-Break and closing the console window on Windows. The
// program then ends its run as it does after a failed step. When the
// console is closed, Windows ends the process once the object is gone (or
// after its own few seconds' grace).
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // True once the operator asked to stop.
  bool requested() const;
};

}  // namespace cvt::platform
