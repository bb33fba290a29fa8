/*
 * Turns category keys, step outcomes, verification results, check severities and check reports
 * into the Chinese phrases the operator sees. Only categoryLabelZh consults the category catalog,
 * falling back to the key itself.
 */
#include "app/report_texts.h"

#include "steps/catalog.h"

namespace cvt {

std::string categoryLabelZh(const std::string& key) {
  // "run" is tested before the catalog lookup, so it always reads 整个转换.
  if (key == "run") {
    return "整个转换";
  }
  const Category* c = findCategory(key);
  return c != nullptr ? std::string(c->label) : key;
}

std::string stepResultZh(const StepReport& step) {
  if (!step.ok) {
    return "失败";
  }
  return step.failureShown ? "成功，途中有失败提示" : "成功";
}

std::string verificationResultZh(const CategoryVerification& v) {
  std::string result = v.ok ? "一致" : "不一致";
  if (!v.note.empty()) {
    result += "：" + v.note;
  }
  return result;
}

std::string severityZh(CheckSeverity severity) {
  return severity == CheckSeverity::WillFail ? "将会失败" : "警告";
}

std::string checkVerdictZh(const CheckReport& report) {
  // willFail is tested first, so a report that will fail gets this sentence even when it also has
  // warnings.
  if (report.willFail()) {
    return "检查完成：转换将会失败，请先处理下列问题。";
  }
  if (report.findings.empty()) {
    return "检查完成：没有发现问题，可以转换。";
  }
  return "检查完成：可以转换，但请留意下列警告。";
}

}  // namespace cvt
