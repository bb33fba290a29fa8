#include "app/run_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace cvt {
namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::ordered_json> linesOf(const fs::path& file) {
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    out.push_back(nlohmann::ordered_json::parse(line));
  }
  return out;
}

// A stamp of the form 2026-12-10T22:53:01+0800 whose local time less its
// offset is now, within a few minutes: a zone's name in place of the
// offset, or a wrong offset, fails.
bool namesThisMoment(const std::string& stamp) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, off = 0;
  char sign = 0;
  int used = 0;
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%4d%n", &y, &mo, &d, &h, &mi, &se, &sign,
                  &off, &used) != 8 ||
      static_cast<std::size_t>(used) != stamp.size() || (sign != '+' && sign != '-') ||
      stamp.size() != 24) {
    return false;
  }
  // Days from 1970-01-01 by the civil calendar.
  const int yy = y - (mo <= 2 ? 1 : 0);
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
  const long long days = era * 146097LL + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  const long long offset = (sign == '-' ? -1 : 1) * ((off / 100) * 3600LL + (off % 100) * 60LL);
  const long long utc = days * 86400 + h * 3600LL + mi * 60LL + se - offset;
  const long long now = static_cast<long long>(std::time(nullptr));
  return utc > now - 300 && utc <= now + 5;
}

class TempFolder {
 public:
  TempFolder() { path_ = test::makeTempFolder("convert-log-"); }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  fs::path path() const { return path_; }

 private:
  std::string path_;
};

TEST(RunLog, AppendsTimedEventsWithoutTheSecretAndMakesItsFolder) {
  const TempFolder tmp;
  const fs::path file = tmp.path() / "deeper" / "log.jsonl";
  {
    RunLog log(file.string());
    ASSERT_TRUE(log.on()) << log.problem();
    log.write(endEvent("completed"));
  }
  {
    RunLog log(file.string());
    log.setSecret("Geheim-1");
    log.write(messageEvent("提示", "连接数据库失败!login failed for Geheim-1",
                           "Statement: connect PWD=Geheim-1;"));
  }
  const auto lines = linesOf(file);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].begin().key(), "time");
  EXPECT_TRUE(namesThisMoment(lines[0]["time"].get<std::string>())) << lines[0]["time"];
  EXPECT_EQ(lines[0]["event"], "end");
  EXPECT_EQ(lines[1]["text"], "连接数据库失败!login failed for ***");
  EXPECT_EQ(lines[1]["details"], "Statement: connect PWD=***;");

  // A file that cannot be written leaves the log off; writing is harmless.
  RunLog refused((tmp.path() / "deeper" / "log.jsonl" / "under-a-file").string());
  EXPECT_FALSE(refused.on());
  EXPECT_FALSE(refused.problem().empty());
  refused.write(endEvent("failed"));
}

}  // namespace
}  // namespace cvt
