#include "app/run_report_html.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace cvt {
namespace {

using std::chrono::system_clock;

bool has(const std::string& html, const std::string& part) {
  return html.find(part) != std::string::npos;
}

ReportHeader header(const std::string& mode) {
  ReportHeader h;
  h.mode = mode;
  h.front = "batch";
  h.server = "srv,2000";
  h.login = "sa";
  h.user = "operator1";
  h.source = "dravik_pro";
  h.categories = {"region", "cashier"};
  h.started = system_clock::from_time_t(1700000000);
  h.ended = h.started + std::chrono::seconds(75);
  h.logFile = "/data/convert/2023-11-14.jsonl";
  return h;
}

TEST(RunReportHtml, TellsTheRunItsStepsTimesVerificationAndFailures) {
  RunReport run;
  run.outcome = RunOutcome::StepFailed;
  run.steps = {{"region", true, 1234, 2.5, false}, {"cashier", false, 0, 0.25, false}};
  run.verification = {{"region", 1200, 1234, 34, true, ""}};
  RunRecord record{header("convert"), &run, nullptr, {}, {}};
  record.messages = {{"提示", "导入收银员信息失败！", "Database error: UNIQUE constraint failed"}};
  const std::string html = runReportHtml(record);

  for (const char* part : {"<html lang=\"zh-CN\">",
                           "数据转换报告",
                           "srv,2000",
                           "tillexv8",
                           "dravik_pro（KorvaneMaruk300）",
                           "区域信息、收银员",
                           "operator1",
                           "批处理命令",
                           "75.0 秒",
                           "运行编号",
                           "转换失败",
                           ">1234<",
                           ">2.500<",
                           ">1200<",
                           ">34<",
                           "一致",
                           "导入收银员信息失败！",
                           "Database error: UNIQUE constraint failed",
                           "<svg",
                           "@page { size: A4",
                           "/data/convert/2023-11-14.jsonl"}) {
    EXPECT_TRUE(has(html, part)) << part;
  }
  // One bar a step; the failed step's bar in red.
  EXPECT_TRUE(has(html, "fill=\"#c62828\"><title>收银员"));
  // Self-contained: nothing is fetched and nothing runs.
  for (const char* part : {"<script", "<link", " src=", "url(", "@import"}) {
    EXPECT_FALSE(has(html, part)) << part;
  }
}

TEST(RunReportHtml, ValuesAreEscapedSecretsMaskedAndBadBytesReplaced) {
  CheckReport check;
  CheckFinding f("item", CheckSeverity::WillFail, "t_bd_item_info.item_name is too long");
  f.table = "t_bd_item_info";
  f.column = "item_name";
  f.rule = "varchar(40)";
  f.rows = 2;
  f.examples = {"'A1': '<script>alert(1)</script>'", "'A2': 'x & \"y\"'"};
  check.findings = {f};
  RunRecord record{header("check"), nullptr, &check, {}, "Geheim-Pass1"};
  record.header.server = "srv\"><img src=x onerror=alert(1)>";
  record.messages = {{"提示", "连接数据库失败!", "login failed for Geheim-Pass1 \xff\xfe end"}};
  const std::string html = runReportHtml(record);

  EXPECT_FALSE(has(html, "<script"));
  EXPECT_FALSE(has(html, "<img"));
  EXPECT_TRUE(has(html, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_TRUE(has(html, "x &amp; &quot;y&quot;"));
  EXPECT_TRUE(has(html, "srv&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_FALSE(has(html, "Geheim-Pass1"));
  EXPECT_TRUE(has(html, "login failed for *** \xEF\xBF\xBD\xEF\xBF\xBD end"));
  EXPECT_TRUE(has(html, "检查完成：转换将会失败"));
  EXPECT_TRUE(has(html, "将会失败"));
  EXPECT_TRUE(has(html, "t_bd_item_info.item_name"));
}

TEST(RunReportHtml, FileLiesBesideTheLogNamedAfterStartAndMode) {
  const ReportHeader h = header("dry-run");
  const std::filesystem::path file = reportFileBeside("/data/convert/2023-11-14.jsonl", h);
  EXPECT_EQ(file.parent_path(), std::filesystem::path("/data/convert"));
  // 2023-11-14 or -15, as the local time zone has it.
  EXPECT_TRUE(std::regex_match(file.filename().string(),
                               std::regex(R"(report-2023111[45]-\d{6}-dry-run\.html)")))
      << file;
  EXPECT_EQ(reportFileBeside("", h), "");
}

}  // namespace
}  // namespace cvt
