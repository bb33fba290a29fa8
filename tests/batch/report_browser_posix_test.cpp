// The HTML report as people get it: written by the batch command's
// --report, opened by a real browser (headless Chromium), printed to PDF on
// A4 and read back as text, and measured at the width of an A4 page for
// anything wider than the page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/batch_command.h"
#include "app/report_texts.h"
#include "demo/generator.h"
#include "support/db_folder.h"

namespace cvt {
namespace {

using test::DbFolder;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The batch command in this process; its standard output.
std::string batch(const std::vector<std::string>& args, int expectedStatus) {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  BatchIo io{
      out, err, in, false, [](const std::string&) { return std::nullopt; }, [] { return false; }};
  EXPECT_EQ(runBatch(args, io), expectedStatus) << out.str() << err.str();
  return out.str();
}

// Headless Chromium on `url` with `what` (--print-to-pdf=..., --dump-dom,
// ...), in a profile of its own, with nothing reaching the network. Its
// standard output.
std::string chromium(const std::string& work, const std::string& what, const std::string& url) {
  static int profiles = 0;
  const std::string profile = work + "/profile-" + std::to_string(++profiles);
  const std::string out = work + "/chromium.out";
  const std::string command =
      "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
      "--disable-background-networking --disable-component-update --disable-sync "
      "--user-data-dir='" +
      profile + "' " + what + " '" + url + "' >'" + out + "' 2>'" + work + "/chromium.err'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << readFile(work + "/chromium.err");
  return readFile(out);
}

// What does not fit across an A4 page between the report's print margins
// (210 mm less 2 x 12 mm, 703 CSS pixels): the ids of the tables, pictures
// and texts wider than the page, or "page" for the page itself.
constexpr const char* kMeasure = R"(<script>
(() => {
  const width = document.documentElement.clientWidth;
  const cut = [];
  for (const e of document.querySelectorAll('table, pre, svg, figure, p, footer')) {
    const r = e.getBoundingClientRect();
    if (r.right > width + 1 || e.scrollWidth > e.clientWidth + 1) cut.push(e.id || e.tagName);
  }
  if (document.documentElement.scrollWidth > width + 1) cut.push('page');
  document.body.insertAdjacentHTML('beforeend',
      '<p id="measured">width=' + width + ' cut=[' + cut.join(',') + ']</p>');
})();
</script>)";

struct Shown {
  std::string pdfInfo;
  std::string text;      // the PDF's text, laid out as printed
  std::string measured;  // the measure's verdict at A4's width
};

// The report at `html` printed, read back, and measured.
Shown showInBrowser(const std::string& html, const std::string& work) {
  Shown shown;
  const std::string pdf = html + ".pdf";
  chromium(work, "--no-pdf-header-footer --print-to-pdf='" + pdf + "'", "file://" + html);
  EXPECT_EQ(std::system(("pdfinfo '" + pdf + "' >'" + pdf + ".info'").c_str()), 0);
  shown.pdfInfo = readFile(pdf + ".info");
  EXPECT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + pdf + ".txt'").c_str()), 0);
  shown.text = readFile(pdf + ".txt");
  // The page forbids scripts to itself; the measuring copy drops that rule.
  std::string probe = std::regex_replace(
      readFile(html), std::regex("<meta http-equiv=\"Content-Security-Policy\"[^>]*>"), "");
  probe.replace(probe.rfind("</body>"), 0, kMeasure);
  std::ofstream(html + ".probe.html") << probe;
  const std::string dom = chromium(work, "--window-size=703,1100 --hide-scrollbars --dump-dom",
                                   "file://" + html + ".probe.html");
  std::smatch m;
  if (std::regex_search(dom, m, std::regex("<p id=\"measured\">(width=[0-9]+[^<]*)</p>"))) {
    shown.measured = m[1];
  }
  chromium(work, "--window-size=900,1400 --screenshot='" + html + ".png'", "file://" + html);
  EXPECT_GT(std::filesystem::file_size(html + ".png"), 1000U);
  return shown;
}

// True when one printed line holds every one of `parts` (a table's row).
bool onOneLine(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (const auto& p : parts) {
      all = all && line.find(p) != std::string::npos;
    }
    if (all) {
      return true;
    }
  }
  return false;
}

TEST(ReportInABrowser, RunAndCheckPrintOnA4WithTheirCountsAndNothingCut) {
  if (!onPath("chromium") || !onPath("pdftotext") || !onPath("pdfinfo")) {
    GTEST_SKIP() << "needs chromium and poppler-utils (scripts/install-deps.sh --test)";
  }
  // A long folder name without a break, in a cell of the report's table.
  DbFolder db("convert-report-" + std::string(120, 'x') + "-");
  DemoOptions demo;
  demo.folder = db.path();
  demo.seed = 5;
  ASSERT_TRUE(generateDemo(demo).ok);
  const char* dir = std::getenv("CONVERT_BUILD_DIR");
  const std::string work = std::string(dir != nullptr ? dir : ".") + "/report-in-a-browser";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  const std::vector<std::string> target = {"--dbms",  "SQLite",   "--server",
                                           db.path(), "--source", "dravik_pro"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), target.begin(), target.end());
    return more;
  };

  // A completed run of every category: its steps' rows and the
  // verification's counts, one row each.
  const std::string events =
      batch(with({"--categories", "all", "--events", "jsonl", "--report", work + "/run.html"}), 0);
  const Shown run = showInBrowser(work + "/run.html", work);
  EXPECT_NE(run.pdfInfo.find("(A4)"), std::string::npos) << run.pdfInfo;
  EXPECT_EQ(run.measured, "width=703 cut=[]");
  EXPECT_NE(run.text.find("数据转换报告"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("转换完成。"), std::string::npos) << run.text;
  int steps = 0;
  int verified = 0;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    const auto e = nlohmann::json::parse(line);
    const std::string label = categoryLabelZh(e.value("category", ""));
    if (e["event"] == "step") {
      ++steps;
      EXPECT_TRUE(onOneLine(run.text, {label, std::to_string(e["rows"].get<long long>()), "成功"}))
          << label;
    } else if (e["event"] == "verify") {
      ++verified;
      EXPECT_TRUE(onOneLine(run.text, {label, std::to_string(e["source"].get<long long>()),
                                       std::to_string(e["target"].get<long long>()), "一致"}))
          << label;
    }
  }
  EXPECT_EQ(steps, 9);
  EXPECT_EQ(verified, 9);

  // A check that finds what will fail, with examples of the rows; then the
  // failed run it foretold, with the database's reason and statement.
  db.exec("dravik_pro", R"SQL(
    DROP TABLE pos_t_cashier;
    INSERT INTO bi_t_region_info(region_no, region_name) VALUES ('010199', 'same four');
    UPDATE bi_t_item_info SET price = 123456789012345
      WHERE item_no = (SELECT min(item_no) FROM bi_t_item_info);
  )SQL");
  batch(with({"--check", "--categories", "all", "--report", work + "/check.html"}), 1);
  const Shown check = showInBrowser(work + "/check.html", work);
  EXPECT_EQ(check.measured, "width=703 cut=[]");
  for (const char* part : {"检查结果", "将会失败", "dravik_pro..pos_t_cashier", "t_bd_base_code",
                           "'0101'", "123456789012345", "xxxxxxxxxx"}) {
    EXPECT_NE(check.text.find(part), std::string::npos) << part << "\n" << check.text;
  }
  batch(with({"--categories", "region,cashier", "--report", work + "/failed.html"}), 1);
  const Shown failed = showInBrowser(work + "/failed.html", work);
  EXPECT_EQ(failed.measured, "width=703 cut=[]");
  for (const char* part :
       {"转换失败", "导入区域信息失败！", "UNIQUE", "insert into t_bd_base_code"}) {
    EXPECT_NE(failed.text.find(part), std::string::npos) << part << "\n" << failed.text;
  }
}

}  // namespace
}  // namespace cvt
