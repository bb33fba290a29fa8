#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "steps/step.h"

namespace cvt {

// One category of the window: its check box, its label, its weight in the
// run's total and the step that converts it.
struct Category {
  std::string_view key;       // batch command name: item, cls, pp, ...
  std::string_view checkbox;  // control name: cbx_item, cbx_cls, ...
  std::string_view label;     // check box text
  long weight;
  StepFn step;  // null while the category's step is not built
  // The statements of the step that copy rows from the source `as_source`
  // into the target (insert ... select), as the step sends them; empty for
  // an unknown source. What a check before a run reads to know which
  // source and target tables and columns the step uses.
  std::vector<std::string> (*refills)(const std::string& as_source);
  // The statements of the step that clear the target tables it refills
  // (truncate table, delete ... where), as the step sends them, from which
  // the check knows which rows of a table stay beside the refilled ones.
  // Null: the step empties every table it refills.
  std::vector<std::string> (*clears)();
};

// The steps, one per category.
bool wf_convert_item_info(StepContext& ctx, const std::string& as_source);
bool wf_convert_item_cls(StepContext& ctx, const std::string& as_source);
bool wf_convert_item_pp(StepContext& ctx, const std::string& as_source);
bool wf_convert_region_info(StepContext& ctx, const std::string& as_source);
bool wf_convert_supcust_info(StepContext& ctx, const std::string& as_source);
bool wf_dravik_vip(StepContext& ctx, const std::string& as_source);
bool wf_convert_spec_price(StepContext& ctx, const std::string& as_source);
bool wf_convert_cashier(StepContext& ctx, const std::string& as_source);
bool wf_convert_stock(StepContext& ctx, const std::string& as_source);

// The clearing statements of each step, for Category::clears.
std::vector<std::string> clearsOfItems();
std::vector<std::string> clearsOfClasses();
std::vector<std::string> clearsOfBrands();
std::vector<std::string> clearsOfRegions();
std::vector<std::string> clearsOfSupcust();
std::vector<std::string> clearsOfSpecPrices();
std::vector<std::string> clearsOfCashiers();
std::vector<std::string> clearsOfStock();

// The refill statements of each step, for Category::refills.
std::vector<std::string> refillsOfItems(const std::string& as_source);
std::vector<std::string> refillsOfClasses(const std::string& as_source);
std::vector<std::string> refillsOfBrands(const std::string& as_source);
std::vector<std::string> refillsOfRegions(const std::string& as_source);
std::vector<std::string> refillsOfSupcust(const std::string& as_source);
std::vector<std::string> refillsOfMembers(const std::string& as_source);
std::vector<std::string> refillsOfSpecPrices(const std::string& as_source);
std::vector<std::string> refillsOfCashiers(const std::string& as_source);
std::vector<std::string> refillsOfStock(const std::string& as_source);

// The categories in the run's fixed order (the order in which weights are
// added and steps run): the one list that the run driver, the check, the
// window's check boxes and the batch command's names all read. A step that
// is not built yet stays null here and the run skips it; the weight still
// counts, as the window still offers the category. The member cards' step
// names no clearing statements: it empties every table it refills.
inline constexpr auto kCategories = std::to_array<Category>({
    {"item", "cbx_item", "商品基本信息", 100, wf_convert_item_info, refillsOfItems, clearsOfItems},
    {"cls", "cbx_cls", "商品类别", 10, wf_convert_item_cls, refillsOfClasses, clearsOfClasses},
    {"pp", "cbx_pp", "商品品牌", 10, wf_convert_item_pp, refillsOfBrands, clearsOfBrands},
    {"region", "cbx_region", "区域信息", 10, wf_convert_region_info, refillsOfRegions,
     clearsOfRegions},
    {"supcust", "cbx_supcust", "供应商和客户", 40, wf_convert_supcust_info, refillsOfSupcust,
     clearsOfSupcust},
    {"vip", "cbx_vip", "会员卡", 30, wf_dravik_vip, refillsOfMembers, nullptr},
    {"spec_price", "cbx_spec_price", "销售特价", 50, wf_convert_spec_price, refillsOfSpecPrices,
     clearsOfSpecPrices},
    {"cashier", "cbx_cashier", "收银员", 10, wf_convert_cashier, refillsOfCashiers,
     clearsOfCashiers},
    {"stock", "cbx_stock", "库存信息", 100, wf_convert_stock, refillsOfStock, clearsOfStock},
});

// How many categories there are: the size of every per-category choice.
inline constexpr std::size_t kCategoryCount = kCategories.size();

// One flag per category (ticked or not), in the catalog's order.
using CategoryTicks = std::array<bool, kCategoryCount>;

// The categories, in the run's order.
constexpr const std::array<Category, kCategoryCount>& categories() { return kCategories; }

// The category whose key is `key`, or null.
const Category* findCategory(std::string_view key);

// The tables whose triggers a run switches off, in the order they are
// handled. Tables the run writes that are missing here (the branch prices)
// keep their triggers while the run works. The run switches them; the check
// looks for triggers already left off on them.
const std::array<std::string_view, 8>& suspendedTables();

}  // namespace cvt
