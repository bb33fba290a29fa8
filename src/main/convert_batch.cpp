// convert-batch: one conversion run without the window, for scripts and
// servers. See batchUsage() in app/batch_command.h for the options.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "app/batch_command.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  const cvt::platform::StopRequests stop;
  const std::vector<std::string> args = cvt::platform::utf8Arguments(argc, argv);
  // JSON lines are read by programs, which expect UTF-8 whatever the
  // console's code page.
  if (std::any_of(args.begin(), args.end(),
                  [](const std::string& arg) { return arg.rfind("--events", 0) == 0; })) {
    cvt::platform::setRedirectedEncoding(cvt::platform::TextEncoding::Utf8);
  }
  cvt::BatchIo io{cvt::platform::standardOutput(),
                  cvt::platform::standardError(),
                  std::cin,
                  cvt::platform::standardOutputIsTerminal(),
                  cvt::platform::environmentVariable,
                  [&stop] { return stop.requested(); },
                  cvt::platform::programName(argc, argv, "convert-batch")};
  return cvt::runBatch(args, io);
}
