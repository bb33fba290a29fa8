// The statement texts of the demo's full runs, in the order they are sent,
// held against a record kept with the tests: both sources, with and without
// the weighed items' option. A change in how a text is put together (a
// source's name put into a text written once, a step's statements read from
// one list) must send the same bytes; a change meant to alter what the run
// sends re-records the file (CONVERT_RECORD_DEMO_TEXTS=1) and shows the
// difference in review.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_driver.h"
#include "demo/generator.h"
#include "support/db_folder.h"
#include "support/odbc_sqlite.h"
#include "support/recording_run_ui.h"
#include "support/text_recording_session.h"

namespace cvt {
namespace {

// A text on one line: backslashes and line ends escaped.
std::string oneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Every text of a full demo run of all categories, then the close sequence,
// each run under a heading line.
std::vector<std::string> demoRunTexts() {
  std::vector<std::string> lines;
  for (const bool pro : {true, false}) {
    for (const bool subno : {false, true}) {
      const std::string heading = std::string("-- ") + (pro ? "dravik_pro" : "dravik_std") +
                                  (subno ? ", weighed items' option" : "");
      SCOPED_TRACE(heading);
      test::DbFolder db;
      DemoOptions options;
      options.folder = db.path();
      const DemoResult demo = generateDemo(options);
      EXPECT_TRUE(demo.ok) << demo.error;
      std::vector<std::string> texts;
      test::TextRecordingSession SQLCA(db.connect(),
                                       [&texts](std::string_view sql) { texts.emplace_back(sql); });
      test::RecordingRunUi ui;
      RunChoice choice;
      choice.rb_1 = pro;
      choice.ticked.fill(true);
      choice.cbx_subno_to_no = subno;
      EXPECT_EQ(runConversion(SQLCA, ui, choice).outcome, RunOutcome::Completed);
      closeSession(SQLCA);
      lines.push_back(heading);
      for (const std::string& t : texts) {
        lines.push_back(oneLine(t));
      }
    }
  }
  return lines;
}

const std::string kRecord = std::string(CONVERT_SOURCE_DIR) + "/tests/core/demo_run_texts.txt";

TEST(DemoRunTexts, AreTheRecordedOnesByteForByte) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the texts do not depend on the backend";
  }
  const std::vector<std::string> sent = demoRunTexts();
  const char* record = std::getenv("CONVERT_RECORD_DEMO_TEXTS");
  if (record != nullptr && std::string(record) == "1") {
    std::ofstream out(kRecord, std::ios::binary);
    for (const std::string& line : sent) {
      out << line << '\n';
    }
    GTEST_SKIP() << "recorded " << sent.size() << " lines in " << kRecord;
  }
  std::ifstream in(kRecord, std::ios::binary);
  ASSERT_TRUE(in) << "no record at " << kRecord;
  std::vector<std::string> recorded;
  for (std::string line; std::getline(in, line);) {
    recorded.push_back(line);
  }
  std::string heading;
  for (std::size_t i = 0; i < sent.size() && i < recorded.size(); ++i) {
    if (sent[i].rfind("-- ", 0) == 0) {
      heading = sent[i];
    }
    ASSERT_EQ(sent[i], recorded[i]) << "line " << i + 1 << " of " << kRecord << ", in " << heading;
  }
  EXPECT_EQ(sent.size(), recorded.size());
}

}  // namespace
}  // namespace cvt
