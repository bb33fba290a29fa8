// A statement that reads the source is written once with a mark where the
// source's name goes: each category's texts must name the chosen source
// and nothing else, and a name that is not a source must not reach the
// database at all.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "demo/generator.h"
#include "steps/catalog.h"
#include "support/db_folder.h"
#include "support/odbc_sqlite.h"
#include "support/recording_run_ui.h"
#include "support/text_recording_session.h"

namespace cvt {
namespace {

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(SourceNames, EachRefillNamesTheChosenSourceOnly) {
  for (const Category& c : categories()) {
    SCOPED_TRACE(std::string(c.key));
    for (const auto& [source, other] :
         {std::pair{kDravikPro, kDravikStd}, std::pair{kDravikStd, kDravikPro}}) {
      const std::vector<std::string> texts = c.refills(std::string(source));
      EXPECT_FALSE(texts.empty()) << source;
      for (const std::string& t : texts) {
        EXPECT_TRUE(holds(t, std::string(source) + "..")) << t;
        EXPECT_FALSE(holds(t, other)) << t;
        EXPECT_FALSE(holds(t, kSourceMark)) << t;
      }
    }
    EXPECT_TRUE(c.refills("dravik_x").empty());
  }
}

TEST(SourceNames, AStepGivenAnotherNameFailsWithoutSendingIt) {
  if (test::odbcBackendRequested()) {
    GTEST_SKIP() << "the texts do not depend on the backend";
  }
  test::DbFolder db;
  DemoOptions options;
  options.folder = db.path();
  ASSERT_TRUE(generateDemo(options).ok);
  for (const Category& c : categories()) {
    SCOPED_TRACE(std::string(c.key));
    std::vector<std::string> texts;
    test::TextRecordingSession SQLCA(db.connect(),
                                     [&texts](std::string_view sql) { texts.emplace_back(sql); });
    test::RecordingRunUi ui;
    StepContext ctx{SQLCA, ui, 100, false, 0};
    EXPECT_FALSE(c.step(ctx, "dravik_x"));
    EXPECT_FALSE(ui.messages.empty());
    for (const std::string& t : texts) {
      EXPECT_FALSE(holds(t, "dravik_x")) << t;
      EXPECT_FALSE(holds(t, kSourceMark)) << t;
    }
    EXPECT_EQ(SQLCA.rollback(), 0) << SQLCA.SQLErrText();
    SQLCA.disconnect();
  }
}

}  // namespace
}  // namespace cvt
