#include "db/target_lock.h"

#include <array>
#include <utility>

namespace cvt {

namespace {

using Field = std::string RunHolder::*;
constexpr std::array<std::pair<const char*, Field>, 5> kFields = {{
    {"host", &RunHolder::host},
    {"program", &RunHolder::program},
    {"pid", &RunHolder::pid},
    {"started", &RunHolder::started},
    {"run", &RunHolder::runId},
}};

}  // namespace

std::string RunHolder::text() const {
  std::string out;
  for (const auto& [key, field] : kFields) {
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
      for (const auto& [key, field] : kFields) {
        if (line.compare(0, eq, key) == 0 && std::string(key).size() == eq) {
          holder.*field = line.substr(eq + 1);
        }
      }
    }
    start = end + 1;
  }
  return holder;
}

std::string RunHolder::describe() const {
  std::string out;
  const auto add = [&out](const char* label, const std::string& value) {
    if (!value.empty()) {
      out += (out.empty() ? "" : ", ") + std::string(label) + " " + value;
    }
  };
  add("host", host);
  add("program", program);
  add("process", pid);
  add("since", started);
  add("run", runId);
  return out.empty() ? "another run (it did not say who it is)" : out;
}

}  // namespace cvt
