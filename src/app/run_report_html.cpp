/*
 * Renders one run or check as a single HTML page that needs nothing else to display. Page appends
 * to one string in a fixed order: the head with its inline style, the verdict, the facts table,
 * then the steps, time chart and verification for a run, or the findings for a check, then the
 * messages and the footer. Every text that goes into the page passes through Escaper, which
 * repairs UTF-8, masks the record's secret and escapes markup. reportFileBeside chooses a name
 * next to the run log, and writeRunReport writes the page there.
 */
#include "app/run_report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/report_texts.h"
#include "check/check.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace cvt {

namespace {

// Passwords shorter than this are not looked for, as in the run log: they
// would match parts of ordinary texts.
constexpr std::size_t kShortestMaskedSecret = 4;

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD (an
// engine may report its errors in another code page).
std::string validUtf8(const std::string& text) {
  // Dumping with the replace handler turns bad bytes into U+FFFD inside a JSON string literal.
  // Parsing that literal undoes the quoting and escapes, which leaves the repaired text.
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

// Text for the page: valid UTF-8, the secret masked, markup characters
// escaped, so that no value can open a tag or an attribute.
class Escaper {
 public:
  explicit Escaper(std::string secret) : secret_(std::move(secret)) {}

  std::string operator()(const std::string& raw) const {
    // The order matters. The secret is masked before escaping, because a password with '&' or '<'
    // would no longer match once those became entities. The search goes on 3 bytes past each
    // "***", so the mask is never searched again.
    std::string text = validUtf8(raw);
    if (secret_.size() >= kShortestMaskedSecret) {
      for (std::size_t at = text.find(secret_); at != std::string::npos;
           at = text.find(secret_, at + 3)) {
        text.replace(at, secret_.size(), "***");
      }
    }
    std::string out;
    out.reserve(text.size());
    // Escaping byte by byte is enough for UTF-8, because the bytes of a multibyte character are
    // never ASCII.
    for (const char c : text) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          out += c;
      }
    }
    return out;
  }

 private:
  std::string secret_;
};

// The local time of `when` for people (2026-12-10 22:53:01), or for a file
// name (20261210-225301).
std::string localTimeText(std::chrono::system_clock::time_point when, bool forFileName = false) {
  const std::tm local = platform::localTime(std::chrono::system_clock::to_time_t(when));
  char text[64];
  const std::size_t n = forFileName ? std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local)
                                    : std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

// Formats with printf rounding: fixed(1.23456, 3) gives "1.235", and fixed(90.24, 1) gives "90.2".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string modeZh(const std::string& mode) {
  if (mode == "check") {
    return "检查";
  }
  if (mode == "dry-run") {
    return "演练";
  }
  return "转换";
}

std::string frontZh(const std::string& front) {
  return front == "batch" ? "批处理命令（convert-batch）" : "窗口";
}

std::string sourceZh(const std::string& source) {
  if (source == "dravik_pro") {
    return "dravik_pro（KorvaneMaruk300）";
  }
  if (source == "dravik_std") {
    return "dravik_std（KorvaneSolen200）";
  }
  return source;
}

// How the run ended, in words, and whether that is a success.
struct Verdict {
  std::string text;
  bool ok = false;
};

// The checks run in order. A connect failure or a refusal comes before anything else, and a check
// record comes before a run record. A stop comes before the step outcome, and a close failure is
// looked at only for a completed run.
Verdict verdictOf(const RunRecord& r) {
  const std::string& outcome = r.header.outcome;
  if (outcome == "connect-failed") {
    return {"连接数据库失败，没有转换任何数据。", false};
  }
  if (outcome == "refused") {
    return {"另一个转换正在使用目标数据库，本次没有开始，数据库没有任何改动。", false};
  }
  // A check's verdict counts as a success unless the check says the conversion will fail.
  if (r.check != nullptr) {
    return {checkVerdictZh(*r.check), !r.check->willFail()};
  }
  if (r.run == nullptr) {
    return {outcome == "nothing-chosen" ? "没有选择需要传输的信息。" : "没有运行。", false};
  }
  const RunReport& run = *r.run;
  const bool rehearsal = r.header.mode == "dry-run";
  if (run.interrupted) {
    // After a stop, the shorter text is used when branch prices were filled or the run was a
    // rehearsal. Otherwise the longer text adds that a full conversion is needed.
    return {run.branchPricesFilled || rehearsal
                ? "已由操作员停止：未提交的更改已回滚，已完成的类别保持不变。"
                : "已由操作员停止：未提交的更改已回滚，已完成的类别保持不变；分店价格没有重新生成，"
                  "门店使用前请完整地转换一次。",
            false};
  }
  switch (run.outcome) {
    case RunOutcome::NothingChosen:
      return {"没有选择需要传输的信息。", false};
    case RunOutcome::StepFailed:
      return {rehearsal ? "演练失败：所有更改均已回滚。"
                        : "转换失败：失败类别的更改已回滚，之前完成的类别保持不变。",
              false};
    case RunOutcome::Completed:
      break;
  }
  // A failure while closing turns an otherwise completed run into a failure.
  if (outcome == "close-failed") {
    return {"转换完成，但关闭时恢复触发器失败：目标表的触发器可能仍处于禁用状态。", false};
  }
  std::string text = rehearsal ? "演练完成：所有更改均已回滚，数据库保持原样。" : "转换完成。";
  // The two notes can both be added; either one on its own is enough to mark the verdict as not
  // ok.
  bool ok = true;
  if (run.failureShown || run.branchPriceFailed) {
    text += "途中有失败提示，请查看下文。";
    ok = false;
  }
  if (run.verificationFlagged()) {
    text += "核对发现源数据与目标数据不一致的类别。";
    ok = false;
  }
  return {text, ok};
}

constexpr const char* kStyle = R"(
:root { color-scheme: light; }
body { font-family: "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Microsoft YaHei", "SimSun",
       "Source Han Sans SC", sans-serif; font-size: 10.5pt; line-height: 1.45; color: #111;
       max-width: 190mm; margin: 12px auto; padding: 0 12px; }
h1 { font-size: 17pt; margin: 0 0 6px; }
h2 { font-size: 13pt; margin: 18px 0 6px; border-bottom: 1px solid #888; padding-bottom: 2px;
     break-after: avoid; page-break-after: avoid; }
.verdict { padding: 6px 10px; border: 1px solid; margin: 8px 0 4px; font-weight: bold; }
.verdict.ok { background: #eaf6ea; border-color: #2e7d32; color: #1b5e20; }
.verdict.bad { background: #fdecea; border-color: #c62828; color: #8e0000; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; margin: 4px 0 8px; }
th, td { border: 1px solid #999; padding: 3px 6px; vertical-align: top; text-align: left;
         overflow-wrap: anywhere; word-break: break-word; }
th { background: #eee; font-weight: bold; }
td.n, th.n { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
table.facts th { width: 24%; }
.bad-text { color: #b00020; font-weight: bold; }
.note { margin: 4px 0; }
ul.examples { margin: 2px 0 0; padding-left: 18px; }
pre { white-space: pre-wrap; overflow-wrap: anywhere; font-family: "DejaVu Sans Mono",
      "Liberation Mono", monospace; font-size: 9pt; background: #f6f6f6; border: 1px solid #ccc;
      padding: 4px 6px; margin: 4px 0; }
.message { border: 1px solid #bbb; padding: 4px 8px; margin: 6px 0; break-inside: avoid;
           page-break-inside: avoid; }
figure { margin: 6px 0 10px; break-inside: avoid; page-break-inside: avoid; }
figcaption { font-size: 9pt; color: #444; }
svg { display: block; width: 100%; height: auto; }
footer { margin-top: 18px; font-size: 8.5pt; color: #555; border-top: 1px solid #ccc;
         padding-top: 4px; overflow-wrap: anywhere; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { max-width: none; margin: 0; padding: 0; font-size: 10pt; }
  .verdict, th, pre, svg rect { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";

// Holds a reference to the record and builds the page in out_, which is never cleared.
// runReportHtml therefore makes a new Page for each render.
class Page {
 public:
  explicit Page(const RunRecord& record) : r_(record), esc_(record.secret) {}

  std::string render() {
    const ReportHeader& h = r_.header;
    const Verdict verdict = verdictOf(r_);
    // Everything the page needs is inline, so it can be read offline and printed.
    out_ += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing of the page may come from elsewhere: the policy says so to
    // the browser as well.
    out_ +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:\">\n";
    out_ += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The title text is escaped as a whole, including the start time.
    out_ += "<title>" + esc_("数据" + modeZh(h.mode) + "报告 " + startText()) + "</title>\n";
    out_ += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    out_ += "<h1>" + esc_("数据" + modeZh(h.mode) + "报告") + "</h1>\n";
    out_ += std::string("<p class=\"verdict ") + (verdict.ok ? "ok" : "bad") +
            "\" id=\"verdict\">" + esc_(verdict.text) + "</p>\n";
    facts();
    if (r_.run != nullptr) {
      steps(*r_.run);
      verification(*r_.run);
    }
    if (r_.check != nullptr) {
      findings(*r_.check);
    }
    messages();
    out_ += "<footer>" + esc_("本报告由数据转换工具生成，离线可读，可打印（A4）。");
    if (!h.logFile.empty()) {
      out_ += esc_("运行日志：") + esc_(h.logFile);
    }
    out_ += "</footer>\n</body>\n</html>\n";
    return out_;
  }

 private:
  // Uses the "for people" form, so the title and the facts table show the same start time.
  std::string startText() const { return localTimeText(r_.header.started); }

  void fact(const std::string& name, const std::string& value) {
    out_ += "<tr><th scope=\"row\">" + esc_(name) + "</th><td>" + esc_(value) + "</td></tr>\n";
  }

  void facts() {
    const ReportHeader& h = r_.header;
    out_ += "<h2>" + esc_("概况") + "</h2>\n<table class=\"facts\" id=\"facts\">\n<tbody>\n";
    fact("操作", modeZh(h.mode));
    fact("目标服务器", h.server.empty() ? "（未指定）" : h.server);
    fact("目标数据库", h.database);
    fact("登录名", h.login);
    fact("数据来源", sourceZh(h.source));
    std::string chosen;
    for (const std::string& key : h.categories) {
      // The categories are joined with the Chinese enumeration comma and no comma before the first
      // one; no categories shows the "none" placeholder.
      chosen += (chosen.empty() ? "" : "、") + categoryLabelZh(key);
    }
    fact("选择的类别", chosen.empty() ? "（无）" : chosen);
    std::string who = h.user.empty() ? "（未知）" : h.user;
    if (!h.host.empty()) {
      who += "（计算机 " + h.host + "）";
    }
    fact("操作员", who);
    fact("运行方式", frontZh(h.front));
    fact("开始时间", startText());
    fact("结束时间", localTimeText(h.ended));
    // The time taken is clamped at 0 in case the end is recorded before the start. 90.24 seconds
    // shows as "90.2".
    const double seconds = std::chrono::duration<double>(h.ended - h.started).count();
    fact("用时", fixed(std::max(0.0, seconds), 1) + " 秒");
    fact("运行编号", h.runId.empty() ? "（无）" : h.runId);
    out_ += "</tbody>\n</table>\n";
  }

  void steps(const RunReport& run) {
    out_ += "<h2>" + esc_("各类别的转换") + "</h2>\n";
    if (run.steps.empty()) {
      out_ += "<p>" + esc_("没有运行任何类别。") + "</p>\n";
    } else {
      out_ +=
          "<table id=\"steps\">\n<colgroup><col style=\"width:34%\"><col style=\"width:18%\">"
          "<col style=\"width:18%\"><col style=\"width:30%\"></colgroup>\n<thead><tr><th>" +
          esc_("类别") + "</th><th class=\"n\">" + esc_("写入行数") + "</th><th class=\"n\">" +
          esc_("用时（秒）") + "</th><th>" + esc_("结果") + "</th></tr></thead>\n<tbody>\n";
      // Rows and seconds add up over all steps for the total row, failed steps included.
      long long rows = 0;
      double seconds = 0;
      for (const StepReport& s : run.steps) {
        rows += s.rows;
        seconds += s.seconds;
        out_ += "<tr><td>" + esc_(categoryLabelZh(s.category)) + "</td><td class=\"n\">" +
                std::to_string(s.rows) + "</td><td class=\"n\">" + fixed(s.seconds, 3) +
                "</td><td" + (s.ok ? "" : " class=\"bad-text\"") + ">" + esc_(stepResultZh(s)) +
                "</td></tr>\n";
      }
      out_ += "<tr><th>" + esc_("合计") + "</th><th class=\"n\">" + std::to_string(rows) +
              "</th><th class=\"n\">" + fixed(seconds, 3) + "</th><th></th></tr>\n";
      out_ += "</tbody>\n</table>\n";
      // The chart is drawn only when there are steps, so an empty run gets a sentence instead of
      // an empty figure.
      chart(run);
    }
    if (run.branchPriceFailed) {
      out_ += "<p class=\"note bad-text\">" + esc_("生成分店价格信息失败。") + "</p>\n";
    }
    if (run.interrupted) {
      out_ += "<p class=\"note bad-text\">" + esc_("转换已由操作员停止。") + "</p>\n";
    }
  }

  // The steps' times as horizontal bars, drawn in the page.
  void chart(const RunReport& run) {
    constexpr int kWidth = 700;
    constexpr int kLabel = 150;
    constexpr int kBarRoom = 440;
    constexpr int kRow = 26;
    // Each step takes 26 units of height, plus 5 above and below; three steps give a viewBox 88
    // high.
    const int height = static_cast<int>(run.steps.size()) * kRow + 10;
    double longest = 0;
    for (const StepReport& s : run.steps) {
      longest = std::max(longest, s.seconds);
    }
    out_ += "<figure>\n<svg id=\"time-chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
            std::to_string(kWidth) + " " + std::to_string(height) +
            "\" role=\"img\" aria-label=\"" + esc_("各类别用时") + "\">\n";
    int y = 5;
    for (const StepReport& s : run.steps) {
      // Bars are scaled so that the longest step fills 440 units. With the longest at 8 s, a 2 s
      // step gets round(2/8*440) = 110. When every step took 0 s, every bar is 0 rather than
      // dividing by zero.
      const int bar =
          longest > 0 ? static_cast<int>(std::lround(s.seconds / longest * kBarRoom)) : 0;
      const std::string label = esc_(categoryLabelZh(s.category));
      // The label is right-aligned so that it ends 8 units before the bars start at x=150. It is
      // escaped once and used again in the bar's tooltip.
      out_ += "<text x=\"" + std::to_string(kLabel - 8) + "\" y=\"" + std::to_string(y + 17) +
              "\" text-anchor=\"end\" font-size=\"14\">" + label + "</text>\n";
      // Bars are at least 1 unit wide, so a step that took no time still leaves a mark. Failed
      // steps are drawn in red.
      out_ += "<rect x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 3) +
              "\" width=\"" + std::to_string(std::max(bar, 1)) + "\" height=\"" +
              std::to_string(kRow - 8) + "\" fill=\"" + (s.ok ? "#3b6fb6" : "#c62828") +
              "\"><title>" + label + " " + fixed(s.seconds, 3) + "</title></rect>\n";
      // The seconds text starts 6 units after the end of the bar. A full bar ends at 590, which
      // leaves 110 of the 700 units for the text.
      out_ += "<text x=\"" + std::to_string(kLabel + std::max(bar, 1) + 6) + "\" y=\"" +
              std::to_string(y + 17) + "\" font-size=\"13\">" + fixed(s.seconds, 3) + " " +
              esc_("秒") + "</text>\n";
      y += kRow;
    }
    out_ += "</svg>\n<figcaption>" + esc_("各类别用时（秒），红色为失败的类别。") +
            "</figcaption>\n</figure>\n";
  }

  void verification(const RunReport& run) {
    // Runs without verification results get no heading and no table.
    if (run.verification.empty()) {
      return;
    }
    out_ += "<h2>" + esc_("源数据与目标数据的核对") + "</h2>\n";
    out_ +=
        "<table id=\"verification\">\n<colgroup><col style=\"width:22%\"><col "
        "style=\"width:15%\"><col style=\"width:15%\"><col style=\"width:17%\"><col "
        "style=\"width:31%\"></colgroup>\n<thead><tr><th>" +
        esc_("类别") + "</th><th class=\"n\">" + esc_("源数据行数") + "</th><th class=\"n\">" +
        esc_("目标行数") + "</th><th class=\"n\">" + esc_("规则说明的差额") + "</th><th>" +
        esc_("核对结果") + "</th></tr></thead>\n<tbody>\n";
    for (const CategoryVerification& v : run.verification) {
      out_ += "<tr><td>" + esc_(categoryLabelZh(v.category)) + "</td><td class=\"n\">" +
              std::to_string(v.source) + "</td><td class=\"n\">" + std::to_string(v.target) +
              "</td><td class=\"n\">" + std::to_string(v.explained) + "</td><td" +
              (v.ok ? "" : " class=\"bad-text\"") + ">" + esc_(verificationResultZh(v)) +
              "</td></tr>\n";
    }
    out_ += "</tbody>\n</table>\n";
  }

  void findings(const CheckReport& check) {
    out_ += "<h2>" + esc_("检查结果") + "</h2>\n";
    if (check.findings.empty()) {
      out_ += "<p>" + esc_("没有发现问题。") + "</p>\n";
      return;
    }
    out_ +=
        "<table id=\"findings\">\n<colgroup><col style=\"width:16%\"><col "
        "style=\"width:12%\"><col style=\"width:72%\"></colgroup>\n<thead><tr><th>" +
        esc_("类别") + "</th><th>" + esc_("结论") + "</th><th>" + esc_("原因与例子") +
        "</th></tr></thead>\n<tbody>\n";
    for (const CheckFinding& f : check.findings) {
      const bool fails = f.severity == CheckSeverity::WillFail;
      const std::string reason = checkReasonZh(f);
      out_ += "<tr><td>" + esc_(categoryLabelZh(f.category)) + "</td><td" +
              (fails ? " class=\"bad-text\"" : "") + ">" + esc_(severityZh(f.severity)) +
              "</td><td>" + esc_(reason);
      // The small line with table, column, rule and rows appears only when there is a table or a
      // rule. A rows count alone does not show it.
      if (!f.table.empty() || !f.rule.empty()) {
        std::string where = f.table;
        if (!f.column.empty()) {
          where += (where.empty() ? "" : ".") + f.column;
        }
        out_ += "<br><small>" + esc_("表与列：" + where);
        if (!f.rule.empty()) {
          out_ += esc_("；规则：" + f.rule);
        }
        if (f.rows > 0) {
          out_ += esc_("；行数：" + std::to_string(f.rows));
        }
        out_ += "</small>";
      }
      // The Chinese reason tells the examples of the rows it knows; the
      // others are listed as the check wrote them.
      if (!f.examples.empty() && reason.find("例如") == std::string::npos) {
        out_ += "<ul class=\"examples\">";
        for (const std::string& e : f.examples) {
          out_ += "<li>" + esc_(e) + "</li>";
        }
        out_ += "</ul>";
      }
      out_ += "</td></tr>\n";
    }
    out_ += "</tbody>\n</table>\n";
  }

  void messages() {
    if (r_.messages.empty()) {
      return;
    }
    out_ += "<h2>" + esc_("提示与失败") + "</h2>\n";
    for (const ReportMessage& m : r_.messages) {
      // A message is marked red when its text contains 失败; the title is not looked at.
      const bool failed = m.text.find("失败") != std::string::npos;
      out_ += "<div class=\"message\"><p" + std::string(failed ? " class=\"bad-text\"" : "") + ">" +
              esc_(m.title) + esc_("：") + esc_(m.text) + "</p>";
      if (!m.details.empty()) {
        out_ += "<pre>" + esc_(m.details) + "</pre>";
      }
      out_ += "</div>\n";
    }
  }

  // A reference, so the record must outlive the Page; runReportHtml renders it within one
  // expression.
  const RunRecord& r_;
  Escaper esc_;
  std::string out_;
};

}  // namespace

std::string reportUser(
    const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  // An empty lookup function gives an empty user, and the facts table then shows its "unknown"
  // placeholder.
  if (!getenv) {
    return {};
  }
  // Takes the first of these variables that is set and not empty.
  for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
    if (auto value = getenv(name); value && !value->empty()) {
      return *value;
    }
  }
  return {};
}

std::string runReportHtml(const RunRecord& record) { return Page(record).render(); }

std::string reportFileBeside(const std::string& logFile, const ReportHeader& header) {
  if (logFile.empty()) {
    return {};
  }
  const std::filesystem::path folder = platform::fsPath(logFile).parent_path();
  // The report goes into the log's folder and is named from the local start time and the mode. A
  // dry run gives report-YYYYMMDD-HHMMSS-dry-run.html, and an empty mode is written as "convert".
  const std::string name = "report-" + localTimeText(header.started, true) + "-" +
                           (header.mode.empty() ? std::string("convert") : header.mode) + ".html";
  return platform::utf8Path(folder / platform::fsPath(name));
}

std::string writeRunReport(const std::string& file, const RunRecord& record) {
  const std::filesystem::path path = platform::fsPath(file);
  std::error_code ec;
  if (path.has_parent_path()) {
    // A folder that cannot be made shows up as the open failure below.
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  // Truncating means an earlier report with the same name is replaced, not added to.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return "cannot write " + file;
  }
  // Returns an empty string on success and an error text otherwise. The stream is checked again
  // after writing and flushing, so a failed write is reported too, not only a failed open.
  out << runReportHtml(record);
  out.flush();
  if (!out) {
    return "cannot write " + file;
  }
  return {};
}

}  // namespace cvt
