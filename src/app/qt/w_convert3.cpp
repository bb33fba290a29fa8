#include "app/qt/w_convert3.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSysInfo>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <map>

#include "app/connection.h"
#include "app/qt/message_boxes.h"
#include "app/qt/report_views.h"
#include "app/qt/window_controls.h"
#include "app/qt/window_run_ui.h"
#include "app/run_assembly.h"
#include "app/run_driver.h"
#include "app/run_log.h"
#include "app/run_report_html.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "steps/catalog.h"
#include "steps/step.h"

namespace cvt::gui {

namespace {

// Room between a right-aligned label's text and the field it names.
constexpr int kLabelGapUnits = 24;

constexpr const char* kGroupBoxStyle =
    "QGroupBox { border: 1px solid palette(mid); margin-top: 0.6em; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 2px; }";

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont fontOf(const auto& families) {
  QFont font;
  QStringList list;
  for (const char* family : families) {
    list << QString::fromUtf8(family);
  }
  font.setFamilies(list);
  font.setPointSize(kFontPoints);
  font.setWeight(QFont::Normal);
  return font;
}

void setTextColour(QWidget& w, TextColour colour) {
  if (colour == TextColour::System) {
    return;
  }
  const QColor c = colour == TextColour::Blue ? QColor(0, 0, 255) : QColor(255, 0, 0);
  QPalette p = w.palette();
  // Labels, check boxes and radio buttons draw their text in one of these
  // roles depending on the style.
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::ButtonText, c);
  p.setColor(QPalette::Text, c);
  w.setPalette(p);
}

// The busy pointer for the life of the object.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

constexpr const char* kStopQuestion = "正在转换数据，确定要停止吗？";
constexpr const char* kConvertAfterFailedCheck =
    "检查发现这次转换将会失败（详见检查结果）。确定仍要转换吗？";
// What the status line says while the run works between two statuses: a
// step ends by clearing the line, and the next one may first have a query
// to run.
constexpr const char* kConvertingText = "正在转换数据";
constexpr const char* kStoppedText = "转换已停止：未提交的更改已回滚，已完成的类别保持不变。";
constexpr const char* kStoppingStatus = "正在停止转换";
constexpr const char* kCompletedText = "数据传输完成!";
// The fill that gives every branch its item prices runs last: a stop before
// it ends leaves the branches' prices as they were.
constexpr const char* kBranchPricesNotFilledNote =
    "分店价格没有重新生成，可能仍指向已删除的商品；门店使用前请完整地转换一次。";
constexpr const char* kRehearsedText = "演练完成!所有更改均已回滚，数据库保持原样。";
constexpr const char* kRehearsalNotUndoneText = "演练的更改回滚失败！\n原因：";

// The environment as the core looks it up.
std::optional<std::string> environmentValue(const std::string& name) {
  if (!qEnvironmentVariableIsSet(name.c_str())) {
    return std::nullopt;
  }
  return qEnvironmentVariable(name.c_str()).toStdString();
}

// The run log of today: where a run started now writes its events.
std::string todaysRunLog() {
  return dailyRunLogFile(environmentValue, std::chrono::system_clock::now());
}

// The width a line edit shows its text in, as the edit itself lays it
// out: the style's contents rectangle, less the text margins and the
// edit's own small margin on either side.
int visibleTextWidth(const QLineEdit& edit) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = edit.contentsRect();
  option.lineWidth =
      edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
  const QMargins m = edit.textMargins();
  constexpr int kEditMargin = 2;  // QLineEdit's fixed horizontal margin
  return contents.width() - m.left() - m.right() - 2 * kEditMargin;
}

// Shows a text as `w`'s tooltip when `room` is too narrow for all of it.
void tooltipWhenCut(QWidget& w, const QString& text, int room) {
  w.setToolTip(w.fontMetrics().horizontalAdvance(text) > room ? text : QString());
}

// Keeps a field's tooltip the whole of its text while the text does not
// fit: on every change of the text, the size or the font.
class CutFieldTooltip final : public QObject {
 public:
  explicit CutFieldTooltip(QLineEdit& edit) : QObject(&edit), edit_(edit) {
    connect(&edit, &QLineEdit::textChanged, this, [this] { update(); });
    edit.installEventFilter(this);
    update();
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Resize:
      case QEvent::FontChange:
      case QEvent::StyleChange:
      case QEvent::Polish:
        update();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void update() { tooltipWhenCut(edit_, edit_.text(), visibleTextWidth(edit_)); }

  QLineEdit& edit_;
};

// Enter presses the push button that has the focus, as Space does: Qt
// leaves Enter to a dialog's default button, and this window is no dialog.
class EnterPressesButton final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) {
      return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
      return false;
    }
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button == nullptr || !button->isEnabled()) {
      return false;
    }
    if (!key->isAutoRepeat()) {
      button->click();
    }
    return true;
  }
};

}  // namespace

w_convert3::w_convert3(const SettingsStore& store, MessageBoxes* boxes, QWidget* parent)
    // Customized, or Qt adds a maximize button that a fixed size ignores.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      boxes_(boxes) {
  if (boxes_ == nullptr) {
    ownBoxes_ = std::make_unique<QtMessageBoxes>();
    boxes_ = ownBoxes_.get();
  }
  setObjectName("w_convert3");
  setWindowTitle(qs(kWindowTitle));
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
  setFont(fontOf(kTextFonts));
  // The size the controls are laid out for: growing would strand them in
  // empty space, shrinking would cut them off.
  setFixedSize(px(kWindowWidthUnits), px(kWindowHeightUnits));
  buildControls();
  progress_.setTrackWidth(windowControls().back().w);
  progress_.setListener([this] { showProgress(); });
  openEvent(store);
}

w_convert3::~w_convert3() {
  // A window destroyed during a run stops it first: the session is the
  // worker's until it ends. Its message boxes may still need this thread.
  if (worker_) {
    destroying_ = true;
    stop_ = true;
    while (!worker_->wait(QDeadlineTimer(20))) {
      QCoreApplication::processEvents();
    }
    worker_.reset();
    setRunCursor(false);
  }
  // A window destroyed without having been closed still leaves the
  // triggers on and the session closed.
  if (!closed_) {
    closed_ = true;
    closeSession(*SQLCA_);
  }
}

int w_convert3::px(int units) const { return unitsToPixels(units, logicalDpiX()); }

void w_convert3::buildControls() {
  std::map<std::string_view, QWidget*> made;
  std::vector<ControlSpec> specs(windowControls().begin(), windowControls().end());
  specs.insert(specs.end(), addedButtons().begin(), addedButtons().end());
  for (const ControlSpec& spec : specs) {
    QWidget* w = nullptr;
    const QString text = qs(spec.text);
    switch (spec.kind) {
      case ControlKind::GroupBox:
        w = new QGroupBox(text, this);
        // The title sits on the frame's top edge, as on the classic desktop.
        w->setStyleSheet(kGroupBoxStyle);
        break;
      case ControlKind::RadioButton:
        w = new QRadioButton(text, this);
        break;
      case ControlKind::CheckBox:
        w = new QCheckBox(text, this);
        break;
      case ControlKind::StaticText: {
        auto* label = new QLabel(text, this);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        if (spec.alignRight) {
          // The label reaches a little under its field; keep the text clear
          // of the field's edge.
          label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
          label->setContentsMargins(0, 0, px(kLabelGapUnits), 0);
        }
        if (spec.border) {
          label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        }
        if (spec.blueBackground) {
          label->setAutoFillBackground(true);
          QPalette p = label->palette();
          p.setColor(QPalette::Window, QColor(0, 0, 255));
          label->setPalette(p);
          label->setFont(fontOf(kBarFonts));
        }
        w = label;
        break;
      }
      case ControlKind::DateEdit: {
        auto* edit = new QDateEdit(this);
        edit->setDisplayFormat(kDateFormat);
        w = edit;
        break;
      }
      case ControlKind::LineEdit:
      case ControlKind::PasswordEdit: {
        auto* edit = new QLineEdit(text, this);
        if (spec.kind == ControlKind::PasswordEdit) {
          edit->setEchoMode(QLineEdit::Password);
        }
        w = edit;
        break;
      }
      case ControlKind::CommandButton:
        w = new QPushButton(text, this);
        break;
    }
    w->setObjectName(qs(spec.name));
    w->setGeometry(px(spec.x), px(spec.y), px(spec.w), px(spec.h));
    setTextColour(*w, spec.colour);
    w->setEnabled(spec.enabled);
    w->setVisible(spec.visible);
    // A control off the tab sequence still takes focus when clicked.
    if (spec.tab == 0 && w->focusPolicy() != Qt::NoFocus) {
      w->setFocusPolicy(Qt::ClickFocus);
    }
    made[spec.name] = w;
  }

  const auto get = [&](std::string_view name) { return made.at(name); };
  rb_1_ = static_cast<QRadioButton*>(get("rb_1"));
  rb_2_ = static_cast<QRadioButton*>(get("rb_2"));
  cbx_subno_to_no_ = static_cast<QCheckBox*>(get("cbx_subno_to_no"));
  cbx_sale_ = static_cast<QCheckBox*>(get("cbx_sale"));
  sle_server_ = static_cast<QLineEdit*>(get("sle_server"));
  sle_port_ = static_cast<QLineEdit*>(get("sle_port"));
  sle_sa_ = static_cast<QLineEdit*>(get("sle_sa"));
  sle_passwd_ = static_cast<QLineEdit*>(get("sle_passwd"));
  cb_connect_ = static_cast<QPushButton*>(get("cb_connect"));
  cb_convert_ = static_cast<QPushButton*>(get("cb_convert"));
  cb_exit_ = static_cast<QPushButton*>(get("cb_exit"));
  cb_check_ = static_cast<QPushButton*>(get("cb_check"));
  cb_rehearse_ = static_cast<QPushButton*>(get("cb_rehearse"));
  cb_log_ = static_cast<QPushButton*>(get("cb_log"));
  cb_report_ = static_cast<QPushButton*>(get("cb_report"));
  st_state_ = static_cast<QLabel*>(get("st_state"));
  st_5_ = static_cast<QLabel*>(get("st_5"));
  st_text_ = static_cast<QLabel*>(get("st_text"));
  st_status_ = static_cast<QLabel*>(get("st_status"));

  // The tab sequence: the fields and buttons in their design order, then
  // the choice of source and categories and the option.
  std::vector<QWidget*> chain{sle_server_, sle_port_,   sle_sa_,    sle_passwd_, get("em_1"),
                              get("em_2"), cb_log_,     cb_report_, cb_check_,   cb_rehearse_,
                              cb_connect_, cb_convert_, cb_exit_,   rb_1_,       rb_2_};
  for (const Category& c : categories()) {
    chain.push_back(get(c.checkbox));
  }
  chain.push_back(cbx_subno_to_no_);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    QWidget::setTabOrder(chain[i], chain[i + 1]);
  }
  for (QWidget* w : chain) {
    if (w->focusPolicy() == Qt::ClickFocus) {
      w->setFocusPolicy(Qt::StrongFocus);
    }
  }

  // Enter in a login field presses the connect button while it can be
  // pressed.
  for (QLineEdit* edit : {sle_server_, sle_port_, sle_sa_, sle_passwd_}) {
    connect(edit, &QLineEdit::returnPressed, this, [this] {
      if (cb_connect_->isEnabled()) {
        cb_connect_->click();
      }
    });
  }
  for (QLineEdit* edit : {sle_server_, sle_port_, sle_sa_}) {
    new CutFieldTooltip(*edit);
  }

  // The bar stays in front of its track and frame.
  st_status_->raise();

  connect(rb_1_, &QRadioButton::clicked, this, &w_convert3::rb1Clicked);
  connect(rb_2_, &QRadioButton::clicked, this, &w_convert3::rb2Clicked);
  connect(cb_connect_, &QPushButton::clicked, this, &w_convert3::connectClicked);
  connect(cb_convert_, &QPushButton::clicked, this, [this] { startWork(Work::Convert); });
  connect(cb_rehearse_, &QPushButton::clicked, this, [this] { startWork(Work::Rehearse); });
  connect(cb_check_, &QPushButton::clicked, this, [this] { startWork(Work::Check); });
  connect(cb_exit_, &QPushButton::clicked, this, &QWidget::close);
  connect(cb_log_, &QPushButton::clicked, this, &w_convert3::openLogFolder);
  connect(cb_report_, &QPushButton::clicked, this, &w_convert3::openReport);
  const std::string logFile = todaysRunLog();
  if (logFile.empty()) {
    cb_log_->setEnabled(false);
    cb_log_->setToolTip(QStringLiteral("不知道用户数据文件夹，运行日志和报告无处可写。"));
  } else {
    cb_log_->setToolTip(
        QStringLiteral("打开运行日志和报告所在的文件夹：\n") +
        QDir::toNativeSeparators(QString::fromStdString(
            platform::utf8Path(platform::fsPath(logFile).parent_path()))));
  }
  cb_report_->setToolTip(QStringLiteral("转换、演练或检查结束后，在浏览器中查看它的报告。"));
  auto* enter = new EnterPressesButton(this);
  for (QPushButton* b : findChildren<QPushButton*>()) {
    b->installEventFilter(enter);
  }
}

void w_convert3::openEvent(const SettingsStore& store) {
  const OpenDefaults defaults = readOpenDefaults(store);
  // The backend is chosen by the stored DBMS, so the session is made once
  // that is known; it lives as long as the window.
  SQLCA_ = makeSession(defaults.settings.DBMS, defaults.settingsProblem);
  SQLCA_->settings = defaults.settings;
  settingsSource_ = defaults.settingsSource;
  sle_server_->setText(qs(defaults.sle_server));
  sle_port_->setText(qs(defaults.sle_port));
  sle_sa_->setText(qs(defaults.sle_sa));
  SQLCA_->settings.AutoCommit = false;
  wf_set_bar(0);
  setRunButtons(false);
  const QDate today = QDate::currentDate();
  for (const char* name : {"em_1", "em_2"}) {
    findChild<QDateEdit*>(name)->setDate(today);
  }
}

void w_convert3::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_) {
    return;
  }
  centred_ = true;
  if (const QScreen* s = screen(); s != nullptr) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void w_convert3::messageBox(const std::string& title, const std::string& text,
                            const std::string& details) {
  boxes_->show(this, BoxContent{title, text, details, {}, iconFor(text)});
}

void w_convert3::showBox(const BoxContent& box, bool endsRun) {
  if (endsRun) {
    boxes_->dismissQuestion();
  }
  boxes_->show(this, box);
}

void w_convert3::showCompletion(const BoxContent& box, const RunReport& report) {
  // The run has ended: there is nothing left to stop.
  boxes_->dismissQuestion();
  BoxContent shown = box;
  std::string note;
  if (report.branchPriceFailed) {
    note = "生成分店价格信息失败。";
  }
  if (report.verificationFlagged()) {
    note += "核对发现源数据与目标数据不一致的类别，请查看下表。";
  }
  shown.note = note;
  boxes_->showCompletion(this, shown, report);
}

void w_convert3::showWorking(const std::string& status) {
  // Only the status line changes; the bar keeps its width.
  progress_.wf_set_bar(0.0F, status);
}

void w_convert3::setRunCursor(bool busy) {
  if (busy == busyCursor_) {
    return;
  }
  busyCursor_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void w_convert3::setRunButtons(bool enabled) {
  for (QPushButton* b : {cb_convert_, cb_check_, cb_rehearse_}) {
    b->setEnabled(enabled);
  }
}

void w_convert3::setChoiceEnabled(bool enabled) {
  if (!enabled) {
    choiceEnabled_.clear();
    std::vector<QWidget*> choice{rb_1_, rb_2_, cbx_subno_to_no_};
    for (const Category& c : categories()) {
      choice.push_back(findChild<QWidget*>(qs(c.checkbox)));
    }
    for (QWidget* w : choice) {
      choiceEnabled_.emplace_back(w, w->isEnabled());
      w->setEnabled(false);
    }
    return;
  }
  for (const auto& [w, was] : choiceEnabled_) {
    w->setEnabled(was);
  }
  choiceEnabled_.clear();
  cbx_subno_to_no_->setEnabled(!rb_2_->isChecked());
}

bool w_convert3::convertDespiteCheck(const RunChoice& choice,
                                     const std::vector<std::string>& chosen) {
  if (!failingCheck_ || failingCheck_->rb_1 != choice.rb_1 ||
      failingCheck_->subno != choice.cbx_subno_to_no) {
    return true;
  }
  const auto& failing = failingCheck_->categories;
  const bool concerned = std::any_of(failing.begin(), failing.end(), [&](const std::string& key) {
    return key == "run" || std::find(chosen.begin(), chosen.end(), key) != chosen.end();
  });
  if (!concerned) {
    return true;
  }
  if (!boxes_->ask(this, kNoticeTitle, kConvertAfterFailedCheck)) {
    return false;
  }
  // Asked once: the operator has weighed the check's findings.
  failingCheck_.reset();
  return true;
}

void w_convert3::rb1Clicked() {
  if (rb_1_->isChecked()) {
    cbx_subno_to_no_->setEnabled(true);
  }
}

void w_convert3::rb2Clicked() {
  if (rb_2_->isChecked()) {
    cbx_subno_to_no_->setEnabled(false);
    cbx_subno_to_no_->setChecked(false);
  }
}

void w_convert3::connectClicked() {
  const ConnectFields fields{sle_server_->text().toStdString(), sle_port_->text().toStdString(),
                             sle_sa_->text().toStdString(), sle_passwd_->text().toStdString()};
  ConnectOutcome outcome;
  {
    // The connect blocks until the server answers.
    const BusyCursor busy;
    outcome = connectTarget(*SQLCA_, fields, settingsSource_);
  }
  {
    // Every attempt is on record, a refused one above all.
    RunLog log(todaysRunLog());
    log.setSecret(fields.sle_passwd);
    log.write(connectEvent(
        "window", fields.sle_server, fields.sle_sa, outcome.connected,
        outcome.details.empty() ? outcome.message : outcome.message + "\n" + outcome.details));
  }
  messageBox(kNoticeTitle, outcome.message, outcome.details);
  if (outcome.connected) {
    cb_connect_->setEnabled(false);
    setRunButtons(true);
    cb_convert_->setFocus();
  }
}

void w_convert3::startWork(Work work) {
  if (running_) {
    return;
  }
  RunChoice choice;
  choice.rb_1 = rb_1_->isChecked();
  const auto& cats = categories();
  chosen_.clear();
  for (std::size_t i = 0; i < cats.size() && i < choice.ticked.size(); ++i) {
    const auto* box = findChild<QCheckBox*>(qs(cats[i].checkbox));
    choice.ticked[i] = box != nullptr && box->isChecked();
    if (choice.ticked[i] && cats[i].step != nullptr) {
      chosen_.emplace_back(cats[i].key);
    }
  }
  choice.cbx_sale = cbx_sale_->isChecked();
  choice.cbx_subno_to_no = cbx_subno_to_no_->isChecked();
  if (work == Work::Check && chosen_.empty()) {
    messageBox(kNoticeTitle, "请选择需要传输的信息!");
    return;
  }
  if (work == Work::Convert && !convertDespiteCheck(choice, chosen_)) {
    return;
  }

  work_ = work;
  running_ = true;
  stop_ = false;
  report_ = RunReport{};
  check_ = CheckReport{};
  workReport_.clear();
  cb_report_->setEnabled(false);
  setRunButtons(false);
  setChoiceEnabled(false);
  if (work == Work::Check) {
    showWorking("正在检查转换条件");
    setRunCursor(true);
  }
  worker_.reset(QThread::create([this, work, choice] {
    Session& SQLCA = *SQLCA_;
    const auto started = std::chrono::system_clock::now();
    // Every run leaves its events in the day's run log.
    const std::string logFile = todaysRunLog();
    RunLog log(logFile);
    log.setSecret(SQLCA.settings.LogPass);
    WindowRunUi windowUi(*this, stop_, chosen_);
    // A rehearsal's end is told by the window after the rollback, not by
    // the driver: its report lists only what the window showed.
    MessageRecorder ui(windowUi, work != Work::Rehearse);
    RunRequest request;
    request.front = "window";
    request.program = "convert";
    request.mode = work == Work::Check      ? RunMode::Check
                   : work == Work::Rehearse ? RunMode::Rehearse
                                            : RunMode::Convert;
    request.choice = choice;
    request.chosen = chosen_;
    request.settings = settingsSource_;
    request.warning = dbmsWarning(SQLCA.settings.DBMS, settingsSource_);
    const AssembledRun run = assembleRun(SQLCA, ui, log, request);
    report_ = run.report;
    check_ = run.check;
    rehearsalUndone_ = run.rehearsalUndone;
    rehearsalError_ = run.rehearsalError;
    refused_ = run.refused;
    workReport_ = writeReport(request, run.runId, logFile, started, ui.messages());
    QMetaObject::invokeMethod(
        this, [this] { workFinished(); }, Qt::QueuedConnection);
  }));
  worker_->start();
}

void w_convert3::workFinished() {
  if (destroying_ || !worker_) {
    return;
  }
  worker_->wait();
  worker_.reset();
  running_ = false;
  setRunCursor(false);
  boxes_->dismissQuestion();
  setChoiceEnabled(true);
  if (!workReport_.empty()) {
    reportFile_ = workReport_;
  }
  cb_report_->setEnabled(!reportFile_.empty());
  if (!reportFile_.empty()) {
    cb_report_->setToolTip(QStringLiteral("在浏览器中查看这次运行的报告：\n") +
                           QDir::toNativeSeparators(QString::fromStdString(reportFile_)));
  }

  bool runAgain = true;
  if (refused_) {
    // The box that named the other run has been shown; nothing ran.
    showWorking("转换没有开始：另一个转换正在使用目标数据库");
  } else if (work_ == Work::Check) {
    const BoxContent box{kNoticeTitle,
                         checkVerdict(check_),
                         {},
                         {},
                         check_.willFail() ? BoxIcon::Warning : BoxIcon::Information};
    showWorking(checkVerdict(check_));
    failingCheck_.reset();
    if (check_.willFail()) {
      FailingCheck failing{rb_1_->isChecked(), cbx_subno_to_no_->isChecked(), {}};
      for (const CheckFinding& f : check_.findings) {
        if (f.severity == CheckSeverity::WillFail) {
          failing.categories.push_back(f.category);
        }
      }
      failingCheck_ = std::move(failing);
    }
    boxes_->showCheck(this, box, check_);
  } else if (report_.interrupted) {
    showWorking("转换已停止");
  } else if (report_.outcome == RunOutcome::StepFailed && !report_.steps.empty()) {
    // The status line tells what happened, not the work that was going on.
    showWorking(categoryName(report_.steps.back().category).toStdString() +
                "转换失败，未提交的更改已回滚");
  } else if (work_ == Work::Rehearse && report_.outcome == RunOutcome::Completed) {
    if (rehearsalUndone_ < 0) {
      messageBox(kNoticeTitle, kRehearsalNotUndoneText + rehearsalError_);
    } else {
      showWorking("演练完成，所有更改均已回滚");
      boxes_->showCompletion(
          this, BoxContent{kNoticeTitle, kRehearsedText, {}, {}, BoxIcon::Information}, report_);
    }
  } else if (report_.outcome == RunOutcome::Completed) {
    // Shown once the run is over and on record: the worker no longer holds
    // the session or the target while the operator reads it.
    showCompletion(BoxContent{kNoticeTitle, kCompletedText, {}, {}, BoxIcon::Information}, report_);
    // One successful run per connection.
    runAgain = false;
  }
  setRunButtons(runAgain);

  if (closeWhenDone_) {
    if (report_.interrupted) {
      std::string note = notConvertedNote(notConverted(report_, chosen_), false);
      if (!report_.branchPricesFilled && work_ == Work::Convert) {
        note += (note.empty() ? "" : "\n") + std::string(kBranchPricesNotFilledNote);
      }
      boxes_->show(this, BoxContent{kNoticeTitle, kStoppedText, {}, note, BoxIcon::Information});
    }
    emit runFinished();
    close();
    return;
  }
  emit runFinished();
}

std::string w_convert3::writeReport(const RunRequest& request, const std::string& runId,
                                    const std::string& logFile,
                                    std::chrono::system_clock::time_point started,
                                    const std::vector<ReportMessage>& messages) const {
  const ReportHeader header{
      modeName(request.mode),
      request.front,
      SQLCA_->settings.ServerName,
      SQLCA_->settings.Database.empty() ? std::string("tillexv8") : SQLCA_->settings.Database,
      SQLCA_->settings.LogId,
      reportUser(environmentValue),
      platform::hostName(),
      std::string(request.choice.rb_1 ? kDravikPro : kDravikStd),
      request.chosen,
      started,
      std::chrono::system_clock::now(),
      runId,
      logFile,
      refused_ ? std::string("refused") : std::string()};
  const bool check = work_ == Work::Check;
  const bool ran = !refused_;
  const RunRecord record{header, ran && !check ? &report_ : nullptr,
                         ran && check ? &check_ : nullptr, messages, SQLCA_->settings.LogPass};
  const std::string file = reportFileBeside(logFile, header);
  if (file.empty() || !writeRunReport(file, record).empty()) {
    return {};
  }
  return file;
}

void w_convert3::openLogFolder() {
  const std::string logFile = todaysRunLog();
  if (logFile.empty()) {
    return;
  }
  const std::filesystem::path folder = platform::fsPath(logFile).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QString::fromStdString(platform::utf8Path(folder))));
}

void w_convert3::openReport() {
  if (!reportFile_.empty()) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(reportFile_)));
  }
}

void w_convert3::showProgress() {
  const QRect before = st_status_->geometry();
  const int width = std::max(0, px(progress_.barWidth()));
  st_status_->setGeometry(before.x(), before.y(), width, before.height());
  st_state_->setText(QString::fromStdString(progress_.status()));
  // A long status (a failure's, a check's verdict) can be wider than the line.
  tooltipWhenCut(*st_state_, st_state_->text(), st_state_->contentsRect().width());
  // Paint now rather than when the event queue runs dry: calls from the
  // run arrive in bursts, and every status must reach the screen.
  repaint(before.united(st_status_->geometry())
              .united(st_5_->geometry())
              .united(st_state_->geometry()));
  // The cleared line has reached the screen; while the run goes on it must
  // not look as if nothing happens.
  if (running_ && progress_.status().empty()) {
    st_state_->setText(QString::fromUtf8(kConvertingText));
    st_state_->repaint();
  }
}

void w_convert3::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The session is the run's until it ends: the close waits for it.
    event->ignore();
    if (closeWhenDone_) {
      return;  // already stopping
    }
    if (boxes_->ask(this, kNoticeTitle, kStopQuestion)) {
      closeWhenDone_ = true;
      if (running_) {
        stop_ = true;
        showWorking(kStoppingStatus);
      } else {
        // The run ended while the question was open.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
      }
    }
    return;
  }
  if (!closed_) {
    closed_ = true;
    const CloseOutcome outcome = closeSession(*SQLCA_);
    if (outcome.failed) {
      messageBox(kNoticeTitle, outcome.message);
    }
  }
  event->accept();
}

}  // namespace cvt::gui
