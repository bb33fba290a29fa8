/*
 * Builds the read-only Qt tables that show a run's per-category steps, its source-versus-target
 * verification and a check's findings. Each builder makes a table with makeTable, fills each cell
 * through put, then calls fit so columns and rows take their contents' size. Every table is handed
 * back unowned or under `parent`; the message boxes pass nullptr and reparent it into their
 * dialog. verificationTable gives nullptr when the report has no verification, and the dialog
 * skips such a table.
 */
#include "app/qt/report_views.h"

#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>

#include "app/report_texts.h"
#include "app/run_driver.h"
#include "check/check.h"

namespace cvt::gui {

namespace {

// Uses the view's explicit length, so the text need not be null-terminated and is read as UTF-8.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A read-only table whose columns fit their contents and whose last column
// takes the room that is left.
QTableWidget* makeTable(const QStringList& headers, int rows, QWidget* parent) {
  auto* table = new QTableWidget(rows, static_cast<int>(headers.size()), parent);
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setWordWrap(false);
  // Stretching the last column lets it take whatever width the fitted columns leave.
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

void put(QTableWidget& table, int row, int column, const QString& text, bool number = false) {
  auto* item = new QTableWidgetItem(text);
  if (number) {
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Word wrap is off, so a long cell is cut; the tooltip keeps its whole text readable.
  item->setToolTip(text);
  table.setItem(row, column, item);
}

void fit(QTableWidget& table) {
  // Must run after every cell is filled, because both sizes follow the current contents.
  table.resizeColumnsToContents();
  table.resizeRowsToContents();
}

}  // namespace

QString categoryName(const std::string& key) {
  // "run" is no category: the window's tables say what concerns every run.
  return key == "run" ? qs(key) : qs(categoryLabelZh(key));
}

QTableWidget* runStepsTable(const RunReport& report, QWidget* parent) {
  auto* table = makeTable({"类别", "写入行数", "用时（秒）", "结果"},
                          static_cast<int>(report.steps.size()), parent);
  table->setObjectName("runSteps");
  int row = 0;
  for (const StepReport& s : report.steps) {
    put(*table, row, 0, categoryName(s.category));
    put(*table, row, 1, QString::number(s.rows), true);
    // Three decimals: 1.5 seconds shows as "1.500".
    put(*table, row, 2, QString::number(s.seconds, 'f', 3), true);
    put(*table, row, 3, qs(stepResultZh(s)));
    ++row;
  }
  fit(*table);
  return table;
}

QTableWidget* verificationTable(const RunReport& report, QWidget* parent) {
  if (report.verification.empty()) {
    // Callers get no table at all rather than an empty one.
    return nullptr;
  }
  auto* table = makeTable({"类别", "源数据行数", "目标行数", "规则说明的差额", "核对结果"},
                          static_cast<int>(report.verification.size()), parent);
  table->setObjectName("verification");
  int row = 0;
  for (const CategoryVerification& v : report.verification) {
    put(*table, row, 0, categoryName(v.category));
    put(*table, row, 1, QString::number(v.source), true);
    put(*table, row, 2, QString::number(v.target), true);
    put(*table, row, 3, QString::number(v.explained), true);
    put(*table, row, 4, qs(verificationResultZh(v)));
    ++row;
  }
  fit(*table);
  return table;
}

QTableWidget* checkFindingsTable(const CheckReport& report, QWidget* parent) {
  auto* table =
      makeTable({"类别", "结论", "原因"}, static_cast<int>(report.findings.size()), parent);
  table->setObjectName("checkFindings");
  int row = 0;
  for (const CheckFinding& f : report.findings) {
    put(*table, row, 0, qs(categoryLabelZh(f.category)));
    put(*table, row, 1, qs(severityZh(f.severity)));
    // The reason in Chinese; its tooltip adds the check's own sentence,
    // which names the statement and keeps the database's error whole.
    const QString reason = qs(checkReasonZh(f));
    put(*table, row, 2, reason);
    // When the Chinese reason equals the check's own text, put's tooltip already shows it once;
    // only a differing text is appended after a blank line.
    if (reason != qs(f.text)) {
      table->item(row, 2)->setToolTip(reason + QStringLiteral("\n\n") + qs(f.text));
    }
    ++row;
  }
  fit(*table);
  return table;
}

std::string checkVerdict(const CheckReport& report) { return checkVerdictZh(report); }

}  // namespace cvt::gui
