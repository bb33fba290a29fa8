/*
 * Tests wf_convert_spec_price, which empties t_rm_spec_price in tillexv8 and refills it with the
 * special_type '2' rows of the chosen source's pos_t_spec_price, all columns carried. When ticked,
 * a weighed item's row (num3 = 1) moves from its former number to its current one. The
 * parameterised test runs both sources, ticked and not, and seeds the other source with a WRONG
 * row to prove that only the chosen one is read. The failure test makes each stage fail and checks
 * for one message and no committed change. The last test runs the items step first, so the price
 * follows the number swap that step makes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steps/catalog.h"
#include "support/db_folder.h"
#include "support/recording_step_ui.h"

namespace cvt {
namespace {

using test::DbFolder;
using test::RecordingStepUi;

// Item W is a weighed item (num3 = 1) whose numbers the items step swapped:
// its current number is 'W', its former number 'WOLD' is the sub-number.
// Item N (num3 = 0) has sub-number 'NSUB' and must not pull prices over.
constexpr const char* kTargetSeed = R"SQL(
INSERT INTO t_rm_spec_price(branch_no, item_no, special_type, start_date)
VALUES ('00', 'STALE', '2', '2001-01-01');
INSERT INTO t_bd_item_info(item_no, item_subno, num3)
VALUES ('W', 'WOLD', 1), ('N', 'NSUB', 0);
)SQL";

// Of the four rows, only WOLD and NSUB are of special_type '2'; P1 and P3 must be left out.
constexpr const char* kSourceSeed = R"SQL(
INSERT INTO pos_t_spec_price(branch_no, item_no, special_type, old_price, spe_price, discount,
                             sale_qnty, sold_qnty, start_date, end_date, other1, other2, other3)
VALUES ('00', 'WOLD', '2', 10.5, 8.25, 0.8, 100, 12.5, '2024-01-01', '2024-02-01', 'a', 'b', 'c'),
       ('00', 'NSUB', '2', 3, 2, 1, NULL, NULL, '2024-01-01', NULL, NULL, NULL, NULL),
       ('00', 'P1', '1', 3, 2, 1, NULL, NULL, '2024-01-01', NULL, NULL, NULL, NULL),
       ('00', 'P3', '3', 3, 2, 1, NULL, NULL, '2024-01-01', NULL, NULL, NULL, NULL);
)SQL";

// One parameter set: the source database, whether weighed items are moved, and the expected item
// numbers.
struct PriceRun {
  std::string source;
  bool ticked;
  std::vector<std::string> items;  // item numbers afterwards, sorted
};

class SpecPriceStep : public ::testing::TestWithParam<PriceRun> {};

TEST_P(SpecPriceStep, RefillsTypeTwoAndMovesWeighedItemsWhenTicked) {
  const PriceRun& run = GetParam();
  DbFolder db;
  db.exec("tillexv8", kTargetSeed);
  db.exec(run.source, kSourceSeed);
  // A row in the source that was not chosen; if the step read it, WRONG would appear among the
  // items.
  const std::string other = run.source == "dravik_pro" ? "dravik_std" : "dravik_pro";
  db.exec(other,
          "INSERT INTO pos_t_spec_price(branch_no, item_no, special_type, start_date) "
          "VALUES ('00', 'WRONG', '2', '2024-01-01')");

  auto SQLCA = db.connect();
  RecordingStepUi ui;
  // run.ticked decides whether the weighed item's price is moved.
  StepContext ctx{*SQLCA, ui, 50, run.ticked};
  ASSERT_TRUE(wf_convert_spec_price(ctx, run.source));
  EXPECT_TRUE(ui.messages.empty());
  // Two rows written, WOLD and NSUB; the deleted STALE row and the skipped types 1 and 3 are not
  // counted.
  EXPECT_EQ(ctx.rowsWritten, 2);

  // Sorted by item number so the comparison does not depend on insertion order; with ticking, WOLD
  // becomes W.
  const auto rows = db.query("tillexv8", "SELECT item_no FROM t_rm_spec_price ORDER BY item_no");
  std::vector<std::string> items;
  for (const auto& r : rows) {
    items.push_back(*r[0]);
  }
  EXPECT_EQ(items, run.items);

  // Every column carried, the quantities under their target names.
  const auto full = db.query(
      "tillexv8",
      "SELECT branch_no, special_type, old_price, spe_price, discount, sale_qty, sold_qty, "
      "start_date, end_date, other1, other2, other3 FROM t_rm_spec_price WHERE old_price = 10.5");
  // Only the WOLD row has old_price 10.5, so exactly one row must match.
  ASSERT_EQ(full.size(), 1U);
  // sale_qnty and sold_qnty land in sale_qty and sold_qty, and the dates come back with a time and
  // milliseconds.
  EXPECT_EQ(full[0], (Row{"00", "2", "10.5", "8.25", "0.8", "100", "12.5",
                          "2024-01-01 00:00:00.000", "2024-02-01 00:00:00.000", "a", "b", "c"}));

  // One status for the delete, one for the import, then an empty text.
  EXPECT_EQ(ui.statuses,
            (std::vector<std::string>{"正在删除销售特价信息", "正在导入销售特价信息", ""}));
  // Progress is reported three times, starting at 0.
  EXPECT_EQ(ui.values, (std::vector<float>{0.0F, shareOf(10, 50), shareOf(40, 50)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecPriceStep,
                         ::testing::Values(PriceRun{"dravik_pro", false, {"NSUB", "WOLD"}},
                                           PriceRun{"dravik_pro", true, {"NSUB", "W"}},
                                           PriceRun{"dravik_std", false, {"NSUB", "WOLD"}},
                                           PriceRun{"dravik_std", true, {"NSUB", "W"}}));

TEST(SpecPriceStepFailure, ShowsTheTextsWithAsciiBangAndCommitsNothing) {
  struct Case {
    const char* name;
    const char* database;
    const char* setup;
    bool ticked;
    const char* message;
  };
  // Each stage is made to fail: a trigger aborts the delete, the source table is dropped, or a
  // trigger aborts the update that only runs when ticked.
  const std::vector<Case> cases = {
      {"clear", "tillexv8",
       "CREATE TRIGGER f BEFORE DELETE ON t_rm_spec_price BEGIN SELECT RAISE(ABORT, 'no'); END;",
       false, "删除销售特价信息失败!"},
      {"refill", "dravik_pro", "DROP TABLE pos_t_spec_price", false, "导入销售特价信息失败!"},
      // The move of weighed items' prices has no text of its own.
      {"move", "tillexv8",
       "CREATE TRIGGER f BEFORE UPDATE ON t_rm_spec_price BEGIN SELECT RAISE(ABORT, 'no'); END;",
       true, "导入销售特价信息失败!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbFolder db;
    db.exec("tillexv8", kTargetSeed);
    db.exec("dravik_pro", kSourceSeed);
    // The breaking setup runs after seeding, since dropping pos_t_spec_price first would make the
    // source seed itself fail.
    db.exec(c.database, c.setup);
    auto SQLCA = db.connect();
    RecordingStepUi ui;
    StepContext ctx{*SQLCA, ui, 50, c.ticked};
    EXPECT_FALSE(wf_convert_spec_price(ctx, "dravik_pro"));
    // Exactly one message box, with its title and the failing stage's text.
    EXPECT_EQ(ui.messages, (std::vector<std::pair<std::string, std::string>>{{"提示", c.message}}));
    SQLCA->rollback();
    // After the rollback, only the seeded STALE row remains, so the step's delete was never
    // committed.
    EXPECT_EQ(db.scalar("tillexv8", "SELECT group_concat(item_no) FROM t_rm_spec_price"), "STALE");
  }
}

// The items step of the same run gives a weighed item its self-assigned
// code as number; its special price follows it there.
TEST(SpecPriceStepAfterItems, PriceFollowsTheSwappedWeighedItem) {
  DbFolder db;
  db.exec("dravik_pro", R"SQL(
    INSERT INTO bi_t_item_info(item_no, item_subno, flag2) VALUES ('A', 'B', 'Z'), ('P', 'Q', NULL);
    INSERT INTO pos_t_spec_price(branch_no, item_no, special_type, spe_price, start_date)
    VALUES ('00', 'A', '2', 5, '2024-01-01'), ('00', 'P', '2', 6, '2024-01-01');
  )SQL");
  auto SQLCA = db.connect();
  RecordingStepUi ui;
  StepContext ctx{*SQLCA, ui, 150, true};
  // The items step runs first; its swap of A's numbers is what the price step must follow.
  ASSERT_TRUE(wf_convert_item_info(ctx, "dravik_pro"));
  ASSERT_TRUE(wf_convert_spec_price(ctx, "dravik_pro"));
  EXPECT_TRUE(ui.messages.empty());

  // A's price of 5 is now under B, while P, which was not swapped, keeps its number.
  EXPECT_EQ(db.query("tillexv8", "SELECT item_no, spe_price FROM t_rm_spec_price ORDER BY 1"),
            (std::vector<Row>{{"B", "5"}, {"P", "6"}}));
  // Confirms that the items step swapped A, giving it the number B with A as its sub-number.
  EXPECT_EQ(db.scalar("tillexv8", "SELECT item_no FROM t_bd_item_info WHERE item_subno = 'A'"),
            "B");
}

}  // namespace
}  // namespace cvt
