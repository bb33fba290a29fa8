/*
 * Finds a category by key with a linear search of the fixed catalog, and keeps the fixed list of
 * tables whose triggers a run switches off.
 */
#include "steps/catalog.h"

namespace cvt {

const Category* findCategory(std::string_view key) {
  for (const auto& c : categories()) {
    if (c.key == key) {
      return &c;
    }
  }
  return nullptr;
}

const std::array<std::string_view, 8>& suspendedTables() {
  static constexpr std::array<std::string_view, 8> kSwitchedTables = {
      "t_bd_item_info", "t_bd_item_cls",   "t_bd_base_code", "t_bd_supcust_info",
      "t_rm_vip_info",  "t_rm_spec_price", "t_rm_saleflow",  "t_rm_payflow",
  };
  return kSwitchedTables;
}

}  // namespace cvt
