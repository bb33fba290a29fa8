#pragma once

#include <string>

#include "app/run_driver.h"
#include "app/verification.h"
#include "check/check.h"

namespace cvt {

// The Chinese words that the window's result tables and the HTML report
// share, so that both tell a run's outcome in the same terms.

// A category key (item, cls, ...) as its check box names it; "run" (what
// concerns every category) as 整个转换; an unknown key as itself.
std::string categoryLabelZh(const std::string& key);
// 成功, 成功，途中有失败提示 or 失败.
std::string stepResultZh(const StepReport& step);
// 一致 or 不一致, followed by the note when there is one.
std::string verificationResultZh(const CategoryVerification& v);
// 将会失败 or 警告.
std::string severityZh(CheckSeverity severity);
// One sentence on what a check found.
std::string checkVerdictZh(const CheckReport& report);

}  // namespace cvt
