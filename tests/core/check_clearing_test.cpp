// The check knows which rows stay beside a refill from the step's own
// clearing statements: each must be read, and every table a step refills
// must have its clearing statement among them.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "check/sql_reading.h"
#include "db/names.h"
#include "steps/catalog.h"

namespace cvt::preflight {
namespace {

TEST(CheckClearing, StatementsAreTakenApart) {
  const struct {
    const char* sql;
    std::optional<ClearShape> shape;
  } cases[] = {
      {"truncate table t_im_flow", ClearShape{"t_im_flow", ""}},
      {"delete from t_bd_cust_type", ClearShape{"t_bd_cust_type", ""}},
      // No "from", two blanks, a condition with parentheses and a where of
      // its own inside them.
      {"delete  t_bd_supcust_info where supcust_flag in ('S','C') and supcust_no<>'0'",
       ClearShape{"t_bd_supcust_info", "supcust_flag in ('S','C') and supcust_no<>'0'"}},
      {"DELETE FROM t where a in (select b from c where d = 1)",
       ClearShape{"t", "a in (select b from c where d = 1)"}},
      {"update t set a = 1", std::nullopt},
      {"truncate t", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto shape = parseClear(c.sql);
    ASSERT_EQ(shape.has_value(), c.shape.has_value());
    if (shape) {
      EXPECT_EQ(shape->table, c.shape->table);
      EXPECT_EQ(shape->where, c.shape->where);
    }
  }
}

TEST(CheckClearing, EveryRefilledTableHasItsClearingStatement) {
  for (const Category& c : categories()) {
    if (c.clears == nullptr) {
      continue;  // the step empties every table it refills
    }
    SCOPED_TRACE(std::string(c.key));
    std::set<std::string> cleared;
    for (const std::string& sql : c.clears()) {
      const auto shape = parseClear(sql);
      ASSERT_TRUE(shape.has_value()) << sql;
      cleared.insert(lowered(shape->table));
    }
    for (const std::string& sql : c.refills(std::string(kDravikPro))) {
      const auto refill = parseRefill(sql);
      ASSERT_TRUE(refill.has_value()) << sql;
      EXPECT_EQ(cleared.count(lowered(refill->target)), 1U) << refill->target;
    }
  }
}

}  // namespace
}  // namespace cvt::preflight
