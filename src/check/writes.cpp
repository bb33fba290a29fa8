/*
 * Predicts the writes a conversion run makes, one Model per write, and hands each one to
 * Predictor::evaluate. Predictor::run goes through the ticked categories in a fixed order. Refills
 * are read from each category's own insert ... select texts through parseRefill, and the rows its
 * clearing statements spare become the kept condition. Repairs are built with updateModel, a few
 * inserts are filled in by hand, and the run-wide branch-price fill comes last. shownValue quotes
 * a value for findings, and predictWrites builds a Predictor for one call of run.
 */
#include "check/writes.h"

#include <algorithm>
#include <cstdio>

#include "check/predictor.h"
#include "steps/catalog.h"

namespace cvt {

namespace preflight {

// Each pair names a column of `table` and the expression it is set to; where and key are stored as
// given, and of the builders here only this one sets update.
Model updateModel(const std::string& category, std::string what, std::string table,
                  std::vector<std::pair<std::string, std::string>> values, std::string where,
                  std::string key, bool tolerated) {
  Model m;
  m.category = category;
  m.what = std::move(what);
  m.table = std::move(table);
  m.update = true;
  m.values = std::move(values);
  m.where = std::move(where);
  m.key = std::move(key);
  m.tolerated = tolerated;
  return m;
}

namespace {

Model refillModel(const std::string& category, const RefillShape& shape,
                  std::optional<std::string> keep) {
  Model m;
  m.category = category;
  m.what = "the refill of " + shape.target;
  m.table = shape.target;
  // Indexing exprs by column position relies on parseRefill refusing a statement whose column and
  // expression counts differ.
  for (std::size_t i = 0; i < shape.columns.size(); ++i) {
    m.values.emplace_back(shape.columns[i], shape.exprs[i]);
  }
  m.from = shape.from;
  m.where = shape.where;
  // The first select expression becomes the key, or "NULL" when there is none.
  m.key = shape.exprs.empty() ? "NULL" : shape.exprs.front();
  m.keep = std::move(keep);
  return m;
}

// The weighed items (num3 = 1, or the items marked 2) keep their number and
// copy it into the sub-number; the displaced sub-number goes to other2.
Model keepNumberModel(const std::string& marker, const std::string& what) {
  // The marker is pasted into the condition as it stands, so "1" gives "t.num3=1".
  return updateModel("item", what, "t_bd_item_info",
                     {{"other2", "t.item_subno"}, {"item_subno", "t.item_no"}}, "t.num3=" + marker,
                     "t.item_no");
}

// Moves rows that name a weighed item's old number to its current one, as
// the special-price and stock steps do with the box ticked.
Model followWeighedModel(const std::string& category, const std::string& table) {
  // One from and where serve both the new value and the exists condition, so only rows with a
  // matching weighed item move, and top 1 picks one item when several share that sub-number.
  const std::string match = " from @t_bd_item_info i where t.item_no = i.item_subno and i.num3 = 1";
  return updateModel(category, "the move of " + table + " rows to the weighed items' numbers",
                     table, {{"item_no", "(select top 1 i.item_no" + match + ")"}},
                     "exists (select 1" + match + ")", "t.item_no");
}

// The rows of `table` that stay beside a refill, read from the category's
// own clearing statements: none after a truncate or a delete of every row
// (or when the category names no clearing statement: it empties what it
// refills), those its condition spares after a delete with a where clause,
// and all of them when no clearing statement touches the table.
std::optional<std::string> keptAfterClearing(const Category& c, const std::string& table) {
  // A category with no clearing statements keeps none of the table's rows.
  if (c.clears == nullptr) {
    return std::nullopt;
  }
  // The first clearing statement naming the table decides and later ones are not read: "delete
  // from t where x=1" keeps "case when (x=1) then 0 else 1 end = 1", which also keeps rows where
  // x=1 is unknown.
  for (const auto& sql : c.clears()) {
    const auto shape = parseClear(sql);
    if (!shape || !sameName(shape->table, table)) {
      continue;
    }
    if (shape->where.empty()) {
      return std::nullopt;
    }
    return keptBy(shape->where);
  }
  // No clearing statement names the table, so every existing row stays.
  return "1 = 1";
}

// Each refill statement of `category` from `as_source` as a model, with
// the rows of its table that the category's clearing leaves.
std::vector<Model> refillModels(const std::string& category, const std::string& as_source) {
  std::vector<Model> out;
  const Category* c = findCategory(category);
  // An unknown category or one without refills gives no model; a refill text that parseRefill
  // cannot read is passed over without one.
  if (c == nullptr || c->refills == nullptr) {
    return out;
  }
  for (const auto& sql : c->refills(as_source)) {
    if (const auto shape = parseRefill(sql)) {
      out.push_back(refillModel(category, *shape, keptAfterClearing(*c, shape->target)));
    }
  }
  return out;
}

}  // namespace

void Predictor::run(const std::vector<std::string>& chosen, bool subnoToNo) {
  // Only the pro source gets the weighed-item number models and the marker-2 model.
  const bool pro = source_ == kDravikPro;
  auto ticked = [&](const char* key) {
    return std::find(chosen.begin(), chosen.end(), key) != chosen.end();
  };
  if (ticked("item")) {
    for (const auto& m : refillModels("item", source_)) {
      evaluate(m);
    }
    if (pro) {
      // With subnoToNo the weighed items go through swapWeighed instead of keeping their numbers;
      // the marker-2 model is evaluated either way.
      if (!subnoToNo) {
        evaluate(keepNumberModel("1", "the weighed items' numbers"));
      } else {
        swapWeighed();
      }
      evaluate(keepNumberModel("2", "the numbers of the items marked 2"));
    }
    evaluate(updateModel(
        "item", "the brand code repair", "t_bd_item_info",
        {{"item_brand", "right(rtrim(t.item_brand),4)"}},
        "t.item_brand<'9999'and len(rtrim(t.item_brand))=5 and t.item_brand is not null",
        "t.item_no"));
  }
  if (ticked("cls")) {
    for (const auto& m : refillModels("cls", source_)) {
      evaluate(m);
    }
    renumberClasses();
  }
  if (ticked("pp")) {
    for (const auto& m : refillModels("pp", source_)) {
      evaluate(m);
    }
  }
  if (ticked("region")) {
    for (const auto& m : refillModels("region", source_)) {
      evaluate(m);
    }
  }
  if (ticked("supcust")) {
    Model type;
    type.category = "supcust";
    type.what = "the customer type 'exp'";
    type.table = "t_bd_cust_type";
    type.values = {{"type_id", "'exp'"},
                   {"type_name", "'exp'"},
                   {"oper_date", "getdate ( )"},
                   {"oper_id", "'1001'"}};
    type.key = "'exp'";
    evaluate(type);
    for (const auto& m : refillModels("supcust", source_)) {
      evaluate(m);
    }
    const std::string supcust = "t_bd_supcust_info";
    const std::string what = "the suppliers' repair";
    evaluate(updateModel("supcust", what + " (way of sale B)", supcust, {{"sale_way", "'B'"}},
                         "t.sup_name like '%代销%'", "t.supcust_no"));
    evaluate(updateModel("supcust", what + " (way of sale C)", supcust, {{"sale_way", "'C'"}},
                         "t.sup_name like '%联营%'", "t.supcust_no"));
    evaluate(updateModel("supcust", what + " (region numbers)", supcust,
                         {{"region_no", "left(t.region_no,4)"}}, "", "t.supcust_no"));
    evaluate(updateModel("supcust", what + " (settlement flag)", supcust,
                         {{"check_out_flag", "'0'"}}, "", "t.supcust_no"));
    const std::string match =
        " from @t_bd_supcust_info s where t.main_supcust = s.supcust_no and not s.sale_way='A'";
    // Filed under supcust though it writes t_bd_item_info: each item takes the sale way of its
    // main supplier unless that way is 'A', and the exists condition leaves out items with no such
    // supplier.
    evaluate(updateModel("supcust", "the items' way of sale from their suppliers", "t_bd_item_info",
                         {{"item_sup_flag", "(select top 1 s.sale_way" + match + ")"}},
                         "exists (select 1" + match + ")", "t.item_no"));
    evaluate(updateModel("supcust", what + " (settlement branches)", supcust,
                         {{"settle_branch", "'00'"}},
                         "len(t.settle_branch) <> 2 or (len(t.settle_branch) = 2 and not "
                         "exists(select top 1 1 from @t_bd_branch_info b where b.branch_no = "
                         "t.settle_branch ))",
                         "t.supcust_no"));
  }
  if (ticked("vip")) {
    // The branch number as the step reads it: blanks trimmed, "00" when
    // there is none.
    Value read;
    SQLCA_.selectInto(kBranchNoSql, {}, {&read});
    std::string branch = read.value_or("");
    // For a value of blanks only, find_first_not_of gives npos and min turns it into the full
    // length, emptying it; find_last_not_of then gives npos, and npos + 1 wraps to 0. "  01 "
    // becomes "01", while blanks or NULL become "00".
    branch.erase(0, std::min(branch.size(), branch.find_first_not_of(' ')));
    branch.erase(branch.find_last_not_of(' ') + 1);
    if (branch.empty()) {
      branch = "00";
    }
    for (const auto& m : refillModels("vip", source_)) {
      evaluate(m);
    }
    balances(branch);
    Model flow;
    flow.category = "vip";
    flow.what = "the points deduction flow";
    flow.table = "t_rm_vip_good_flow";
    // The branch goes in through quoted, which doubles any single quote. acc_num 10 with dec_num 4
    // writes flag '3' and 6 points; 4 with 10 writes flag '1' and 6; the where clause leaves out
    // balances of zero.
    flow.values = {{"vgf_branch_no", quoted(branch)},
                   {"vgf_vip_no", "card_id"},
                   {"vgf_flag", "(case when (acc_num - dec_num)>0 then '3' else '1' end)"},
                   {"vgf_item_no", "''"},
                   {"vgf_item_num", "0"},
                   {"vgf_vip_num", "abs(acc_num - dec_num)"},
                   {"vgf_oper", "'1001'"},
                   {"vgf_date", "getdate()"},
                   {"memo", "'数据导入'"}};
    flow.from = "@t_rm_vip_info v";
    flow.where = "(acc_num - dec_num)<>0";
    flow.key = "card_id";
    evaluate(flow);
    Model consume;
    consume.category = "vip";
    consume.what = "the points detail";
    consume.table = "t_rm_vip_consume";
    consume.values = {{"card_id", "card_id"},
                      {"branch_no", quoted(branch)},
                      {"vip_cur_acc_amount", "acc_num"},
                      {"vip_acc_amount", "acc_num"},
                      {"vip_minus_total", "dec_num"},
                      {"com_flag", "'0'"}};
    consume.from = "@t_rm_vip_info v";
    consume.key = "card_id";
    evaluate(consume);
    recharges(branch);
  }
  if (ticked("spec_price")) {
    for (const auto& m : refillModels("spec_price", source_)) {
      evaluate(m);
    }
    // The weighed-item moves follow the refill only when subnoToNo is set, as they do for stock.
    if (subnoToNo) {
      evaluate(followWeighedModel("spec_price", "t_rm_spec_price"));
    }
  }
  if (ticked("cashier")) {
    for (const auto& m : refillModels("cashier", source_)) {
      evaluate(m);
    }
  }
  if (ticked("stock")) {
    for (const auto& m : refillModels("stock", source_)) {
      evaluate(m);
    }
    if (subnoToNo) {
      evaluate(followWeighedModel("stock", "t_im_flow"));
    }
  }
  // After the last step the driver gives every selling branch a price row
  // for every item it has none for.
  Model prices;
  // Evaluated whatever was ticked, under kRunWide rather than a category.
  prices.category = kRunWide;
  prices.what = "the branch-price fill";
  prices.table = "t_pc_branch_price";
  prices.values = {{"branch_no", "b.branch_no"},
                   {"item_no", "a.item_no"},
                   {"supcust_no", "a.main_supcust"},
                   {"sale_way", "a.item_sup_flag"},
                   // Unqualified, as the run sends it: the database finds the
                   // column among the tables in scope, or refuses it.
                   {"price", "(case trade_type when '2' then a.trans_price else a.price end)"},
                   {"base_price", "a.base_price"},
                   {"sale_price", "a.sale_price"},
                   {"vip_price", "a.vip_price"},
                   {"sup_ly_rate", "a.sup_ly_rate"},
                   {"branch_price", "a.branch_price"},
                   {"branch_sale", "'1'"},
                   {"item_stock", "a.item_stock"},
                   {"base_price1", "a.base_price1"},
                   {"base_price2", "a.base_price2"},
                   {"base_price3", "a.base_price3"},
                   {"base_price4", "a.base_price4"},
                   {"status", "a.status"}};
  prices.from = "@t_bd_item_info a, @t_bd_branch_info b";
  prices.where =
      "b.property in ('0','1') and not exists (select 1 from @t_pc_branch_price c where "
      "c.branch_no = b.branch_no and c.item_no = a.item_no)";
  // Branch '01' and item '1001' show as key '01/1001'.
  prices.key = "b.branch_no + '/' + a.item_no";
  // Every existing price row stays; absentFromKept names the two columns the not exists condition
  // matches on.
  prices.keep = "1 = 1";
  prices.product = true;
  prices.whereCannotFail = true;
  prices.absentFromKept = {"branch_no", "item_no"};
  evaluate(prices);
}

}  // namespace preflight

// Quotes the value and stops after kShownChars characters, copying UTF-8 continuation bytes with
// their lead byte so a sequence counts once. Control bytes show as \n, \t or \xNN and count as one
// each. Quotes inside are not doubled, a cut value ends in "...'", and NULL shows unquoted.
std::string shownValue(const Value& value) {
  if (!value) {
    return "NULL";
  }
  std::string out(1, '\'');
  std::size_t chars = 0;
  std::size_t i = 0;
  for (; i < value->size() && chars < preflight::kShownChars; ++chars) {
    const auto c = static_cast<unsigned char>((*value)[i]);
    if (c < 0x20U || c == 0x7FU) {
      char escaped[8];
      // Eight bytes hold the longest form, "\x7F", with its terminator.
      std::snprintf(escaped, sizeof escaped, c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\x%02X", c);
      out += escaped;
      ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
    while (i < value->size() && (static_cast<unsigned char>((*value)[i]) & 0xC0U) == 0x80U) {
      out += (*value)[i];
      ++i;
    }
  }
  out += i < value->size() ? "...'" : "'";
  return out;
}

void predictWrites(Session& SQLCA, Catalog& catalog, const std::string& as_source,
                   const std::vector<std::string>& chosen, bool subnoToNo, CheckReport& report) {
  // The Predictor lives only for this call and is handed `report` along with the session and
  // catalog.
  preflight::Predictor(SQLCA, catalog, as_source, report).run(chosen, subnoToNo);
}

}  // namespace cvt
