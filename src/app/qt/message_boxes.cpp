#include "app/qt/message_boxes.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/qt/report_views.h"
#include "app/run_driver.h"
#include "check/check.h"

namespace cvt::gui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QMessageBox::Icon qtIcon(BoxIcon icon) {
  return icon == BoxIcon::Warning ? QMessageBox::Warning : QMessageBox::Information;
}

// The part of the screen a box of `parent` may cover: the available area
// (without panels) of the parent's screen, less room for the window
// manager's frame and title bar, which are not known before the box shows.
QSize roomOnScreen(const QWidget* parent, const QWidget& dialog) {
  const QScreen* screen = parent != nullptr ? parent->screen() : dialog.screen();
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  if (screen == nullptr) {
    return {1024, 768};
  }
  constexpr int kFrameWidth = 24;
  constexpr int kFrameHeight = 64;
  return screen->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
}

// The height `table` needs to show every row without scrolling.
int fullHeight(const QTableWidget& table) {
  int h = table.frameWidth() * 2 + table.horizontalHeader()->sizeHint().height() +
          table.horizontalScrollBar()->sizeHint().height();
  for (int r = 0; r < table.rowCount(); ++r) {
    h += table.rowHeight(r);
  }
  return h;
}

// The width `table` needs to show every column at its contents' width.
int fullWidth(const QTableWidget& table) {
  int w = table.frameWidth() * 2 + table.verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < table.columnCount(); ++c) {
    w += table.columnWidth(c);
  }
  return w;
}

// A table of a box with its caption above it.
struct Section {
  QString caption;
  QTableWidget* table = nullptr;
};

// A resizable dialog: the icon and text of a message box, the note, the
// details (a text that can be read whole and copied), then `tables` one
// under the other with their captions, and an OK button. It opens as
// large as its contents want, as far as the screen allows; the operator
// can make it larger or smaller, and what does not fit scrolls.
void buildBox(QWidget* parent, const BoxContent& box, const std::vector<Section>& tables,
              QDialog& dialog) {
  dialog.setWindowTitle(qs(box.title));
  dialog.setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(&dialog);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(&dialog);
  const QStyle::StandardPixmap pixmap = box.icon == BoxIcon::Warning
                                            ? QStyle::SP_MessageBoxWarning
                                            : QStyle::SP_MessageBoxInformation;
  const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
  icon->setPixmap(dialog.style()->standardIcon(pixmap, nullptr, &dialog).pixmap(side, side));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(qs(box.text), &dialog);
  text->setObjectName("text");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(text, 1);
  layout->addLayout(top);
  if (!box.note.empty()) {
    auto* note = new QLabel(qs(box.note), &dialog);
    note->setObjectName("note");
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  int width = 0;
  int extraHeight = 0;  // what the tables and details want beyond their size hints
  if (!box.details.empty()) {
    auto* details = new QPlainTextEdit(qs(box.details), &dialog);
    details->setObjectName("details");
    details->setReadOnly(true);
    details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Wide enough for a statement's line, high enough for the reason and a
    // few lines of the statement; a longer text scrolls.
    const QFontMetrics fm(details->font());
    constexpr int kColumns = 90;
    constexpr int kLines = 14;
    width = fm.horizontalAdvance(QString(kColumns, QLatin1Char('0'))) +
            details->verticalScrollBar()->sizeHint().width() + details->frameWidth() * 2 + 8;
    const int lines = std::min(
        kLines, static_cast<int>(box.details.size() / kColumns) +
                    static_cast<int>(std::count(box.details.begin(), box.details.end(), '\n')) + 2);
    extraHeight += std::max(
        0, lines * fm.lineSpacing() + details->frameWidth() * 2 + 8 - details->sizeHint().height());
    layout->addWidget(details, 1);
  }
  for (const auto& [caption, table] : tables) {
    if (table == nullptr) {
      continue;
    }
    if (!caption.isEmpty()) {
      layout->addWidget(new QLabel(caption, &dialog));
    }
    table->setParent(&dialog);
    layout->addWidget(table, 1);
    width = std::max(width, fullWidth(*table));
    extraHeight += std::max(0, fullHeight(*table) - table->sizeHint().height());
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  const QSize room = roomOnScreen(parent, dialog);
  const QSize wanted(std::max(width + 40, 480), dialog.sizeHint().height() + extraHeight);
  dialog.resize(wanted.boundedTo(room).expandedTo(dialog.minimumSizeHint().boundedTo(room)));
  if (parent != nullptr) {
    dialog.setWindowModality(Qt::WindowModal);
  }
}

}  // namespace

BoxIcon iconFor(const std::string& text) {
  return text.find("失败") != std::string::npos ? BoxIcon::Warning : BoxIcon::Information;
}

void MessageBoxes::showCompletion(QWidget* parent, const BoxContent& box, const RunReport& report) {
  BoxContent withSummary = box;
  withSummary.details = runSummary(report);
  show(parent, withSummary);
}

void MessageBoxes::showCheck(QWidget* parent, const BoxContent& box, const CheckReport& report) {
  BoxContent withFindings = box;
  withFindings.details = checkTable(report);
  show(parent, withFindings);
}

// The question ask() has open, while it is open.
struct QtMessageBoxes::Open {
  QPointer<QMessageBox> question;
};

QtMessageBoxes::QtMessageBoxes() : open_(std::make_unique<Open>()) {}

QtMessageBoxes::~QtMessageBoxes() = default;

void QtMessageBoxes::show(QWidget* parent, const BoxContent& box) {
  if (!box.details.empty()) {
    QDialog dialog(parent);
    buildBox(parent, box, {}, dialog);
    dialog.exec();
    return;
  }
  QMessageBox dialog(qtIcon(box.icon), qs(box.title), qs(box.text), QMessageBox::Ok, parent);
  // The texts are shown exactly as given, never interpreted as markup.
  dialog.setTextFormat(Qt::PlainText);
  if (!box.note.empty()) {
    dialog.setInformativeText(qs(box.note));
  }
  dialog.exec();
}

bool QtMessageBoxes::ask(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox dialog(QMessageBox::Question, qs(title), qs(text), QMessageBox::Yes | QMessageBox::No,
                     parent);
  dialog.setTextFormat(Qt::PlainText);
  dialog.setDefaultButton(QMessageBox::No);
  open_->question = &dialog;
  const int answer = dialog.exec();
  open_->question = nullptr;
  return answer == QMessageBox::Yes;
}

void QtMessageBoxes::dismissQuestion() {
  if (open_->question != nullptr) {
    open_->question->done(QMessageBox::No);
  }
}

void QtMessageBoxes::showCompletion(QWidget* parent, const BoxContent& box,
                                    const RunReport& report) {
  QDialog dialog(parent);
  buildBox(parent, box,
           {{QStringLiteral("各类别的转换："), runStepsTable(report, nullptr)},
            {QStringLiteral("源数据与目标数据的核对："), verificationTable(report, nullptr)}},
           dialog);
  dialog.exec();
}

void QtMessageBoxes::showCheck(QWidget* parent, const BoxContent& box, const CheckReport& report) {
  QDialog dialog(parent);
  buildBox(parent, box, {{QString(), checkFindingsTable(report, nullptr)}}, dialog);
  dialog.exec();
}

}  // namespace cvt::gui
