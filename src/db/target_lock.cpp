/*
 * Stores and reads back a RunHolder through one shared table of fields, so text(), parse() and
 * describe() cover the same five fields in the same order. Each row of the table links the key
 * used in the stored text, a pointer to the member, and its English and Chinese labels. The member
 * pointers let one loop read or write any field. thisProcess fills the fields from the platform
 * layer and the system clock.
 */
#include "db/target_lock.h"

#include <array>
#include <chrono>
#include <ctime>
#include <utility>

#include "platform/file_lock.h"
#include "platform/local_time.h"

namespace cvt {

namespace {

using Field = std::string RunHolder::*;
// The key kept in the lock's text, and the labels of a message in English
// and in Chinese.
struct FieldName {
  const char* key;
  Field field;
  const char* english;
  const char* chinese;
};
constexpr std::array<FieldName, 5> kFields = {{
    {"host", &RunHolder::host, "host ", "主机 "},
    {"program", &RunHolder::program, "program ", "程序 "},
    {"pid", &RunHolder::pid, "process ", "进程 "},
    {"started", &RunHolder::started, "since ", "开始于 "},
    {"run", &RunHolder::runId, "run ", "运行编号 "},
}};

}  // namespace

std::string RunHolder::text() const {
  std::string out;
  for (const auto& [key, field, english, chinese] : kFields) {
    std::string value = this->*field;
    // One line per key: a line break inside a value would end it early.
    for (char& c : value) {
      if (c == '\n' || c == '\r') {
        c = ' ';
      }
    }
    out += std::string(key) + "=" + value + "\n";
  }
  return out;
}

RunHolder RunHolder::parse(const std::string& text) {
  RunHolder holder;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      for (const auto& [key, field, english, chinese] : kFields) {
        // A line must hold '=' and its text before '=' must equal a key; other lines are skipped.
        // The value is everything after the first '=', so it may itself contain '='. A key that
        // appears twice keeps its last value.
        if (line.compare(0, eq, key) == 0 && std::string(key).size() == eq) {
          holder.*field = line.substr(eq + 1);
        }
      }
    }
    // When the last line has no '\n', end is text.size() and start moves past it, which ends the
    // loop.
    start = end + 1;
  }
  return holder;
}

std::string RunHolder::describe(Language language) const {
  const bool zh = language == Language::Chinese;
  std::string out;
  for (const auto& [key, field, english, chinese] : kFields) {
    if (const std::string& value = this->*field; !value.empty()) {
      // Empty fields are left out, and a separator goes only between written parts. So a holder
      // with only pid "42" gives "process 42".
      out += (out.empty() ? "" : (zh ? "，" : ", ")) + std::string(zh ? chinese : english) + value;
    }
  }
  if (out.empty()) {
    return zh ? "未知" : "another run (it did not say who it is)";
  }
  return out;
}

RunHolder RunHolder::thisProcess(const std::string& program, const std::string& runId) {
  RunHolder me;
  me.host = platform::hostName();
  me.program = program;
  me.pid = std::to_string(platform::processId());
  const std::tm local =
      platform::localTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  char started[32];
  // strftime returns the number of characters it wrote, so the string holds exactly the formatted
  // nineteen-character timestamp. The buffer of 32 bytes leaves room for it.
  me.started =
      std::string(started, std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local));
  me.runId = runId;
  return me;
}

}  // namespace cvt
