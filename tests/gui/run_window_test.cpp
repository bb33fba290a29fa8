// The window around a run as an operator meets it: boxes that fit the
// screen, a choice that cannot change under a running conversion, a stop
// question that does not outlive the run, Enter on a button, a second
// thought before converting what a check said will fail, and the run's
// report and log within reach.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/qt/message_boxes.h"
#include "app/qt/w_convert3.h"
#include "app/run_driver.h"
#include "gui/dialog_driver.h"
#include "gui/window_fixture.h"
#include "steps/catalog.h"
#include "support/db_folder.h"

namespace cvt::test {
namespace {

constexpr const char* kStopQuestion = "正在转换数据，确定要停止吗？";

void click(const WindowUnderTest& t, const char* name) {
  QTest::mouseClick(t.get<QWidget>(name), Qt::LeftButton);
}

// Calls `show`, which opens a modal dialog, runs `look` on the dialog once
// it is on the screen, then closes it with OK.
template <typename Show, typename Look>
void whileShown(Show show, Look look) {
  bool looked = false;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (looked || d == nullptr || !d->isVisible() || d->windowHandle() == nullptr ||
        !d->windowHandle()->isExposed()) {
      return;
    }
    looked = true;
    look(*d);
    d->accept();
  });
  timer.start();
  show();
  EXPECT_TRUE(looked) << "no dialog was shown";
}

// A completed run of every category, the tallest completion there is.
RunReport everyCategory() {
  RunReport report;
  report.outcome = RunOutcome::Completed;
  for (const Category& c : categories()) {
    const std::string key(c.key);
    report.steps.push_back({key, true, 12345, 1.5, false});
    report.verification.push_back({key, 12345, 12345, 0, true, ""});
  }
  return report;
}

TEST(Boxes, FitTheScreenAndTheirDetailsAreWideAndResizable) {
  WindowUnderTest t;
  gui::QtMessageBoxes boxes;
  const QRect room = t.window->screen()->availableGeometry();
  const RunReport report = everyCategory();
  whileShown(
      [&] {
        boxes.showCompletion(t.window.get(),
                             {"提示", "数据传输完成!", {}, "生成分店价格信息失败。", {}}, report);
      },
      [&](QDialog& d) {
        EXPECT_TRUE(room.contains(d.geometry()))
            << "screen " << room.width() << "x" << room.height() << ", box " << d.width() << "x"
            << d.height();
        QPushButton* ok = okButton(&d);
        EXPECT_TRUE(room.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        EXPECT_NE(d.findChild<QTableWidget*>("runSteps"), nullptr);
        EXPECT_NE(d.findChild<QTableWidget*>("verification"), nullptr);
      });

  // A failure's reason and statement, read in a pane that starts wide and
  // grows with the box.
  std::string details = "Database error: UNIQUE constraint failed: t_bd_base_code.code_id\n";
  for (int i = 0; i < 60; ++i) {
    details +=
        "Statement: insert into t_bd_base_code(type_no,code_id,code_name) select 'RG',"
        "left(region_no,4),region_name from dravik_std..bi_t_region_info\n";
  }
  whileShown(
      [&] {
        boxes.show(t.window.get(), {"提示", "导入区域信息失败！", details, {}, {}});
      },
      [&](QDialog& d) {
        EXPECT_TRUE(room.contains(d.geometry()));
        auto* pane = d.findChild<QPlainTextEdit*>("details");
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->toPlainText().toStdString(), details);
        const int sixty = pane->fontMetrics().horizontalAdvance(QString(60, '0'));
        EXPECT_GE(pane->width(), std::min(sixty, room.width() / 2));
        EXPECT_TRUE(d.isSizeGripEnabled());
        const int before = pane->width();
        d.resize(d.width() - 60, d.height());
        d.layout()->activate();
        EXPECT_EQ(pane->width(), before - 60);
      });
}

struct ChoiceCase {
  const char* radio;       // clicked before the run, or null
  const char* source;      // the database the run reads
  bool subnoEnabledAfter;  // the option's state follows the radio buttons
};

TEST(RunControls, ChoiceCannotChangeDuringARunAndComesBackAsItWas) {
  for (const ChoiceCase& c :
       {ChoiceCase{nullptr, "dravik_std", true}, ChoiceCase{"rb_1", "dravik_pro", true},
        ChoiceCase{"rb_2", "dravik_std", false}}) {
    SCOPED_TRACE(c.radio != nullptr ? c.radio : "no radio button");
    const DbFolder db;
    slowRegions(db, c.source);
    WindowUnderTest t(sqliteStore(db.path()));
    click(t, "cb_connect");
    auto* subno = t.get<QCheckBox>("cbx_subno_to_no");
    if (c.radio != nullptr) {
      click(t, c.radio);
    }
    const bool subnoTicked = subno->isEnabled();
    if (subnoTicked) {
      click(t, "cbx_subno_to_no");
    }
    click(t, "cbx_region");

    std::vector<QWidget*> choice{t.get<QWidget>("rb_1"), t.get<QWidget>("rb_2"), subno};
    for (const Category& cat : categories()) {
      choice.push_back(t.get<QWidget>(std::string(cat.checkbox).c_str()));
    }
    click(t, "cb_rehearse");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return t.get<QLabel>("st_state")->text() == QString::fromUtf8("正在导入区域信息"); },
        60000));
    for (QWidget* w : choice) {
      EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    click(t, "cbx_cls");
    EXPECT_FALSE(t.get<QCheckBox>("cbx_cls")->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.window->running(); }, 120000));

    for (QWidget* w : choice) {
      EXPECT_EQ(w->isEnabled(), w != subno || c.subnoEnabledAfter) << w->objectName().toStdString();
    }
    EXPECT_EQ(subno->isChecked(), subnoTicked);
    EXPECT_TRUE(t.get<QCheckBox>("cbx_region")->isChecked());
    EXPECT_FALSE(t.get<QCheckBox>("cbx_cls")->isChecked());
  }
}

// With the window's own message boxes, and real input on an X server: the
// operator connects with Enter on the focused button, converts, asks to
// stop while the slow step runs, and leaves the question open; the run
// ends first, and the question goes away with it.
TEST(StopQuestion, ClosesItselfWhenTheRunEndsFirst) {
  const DbFolder db;
  slowRegions(db);
  gui::w_convert3 window(sqliteStore(db.path()));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  if (realInput()) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  const auto get = [&](const char* name) { return window.findChild<QWidget*>(name); };
  const auto text = [](const char* t) { return QString::fromUtf8(t); };

  std::string failed;
  const bool finished = driveFromAnotherThread([&] {
    const auto step = [&](bool ok, const char* what) {
      if (!ok && failed.empty()) {
        failed = what;
      }
      return ok;
    };
    QDialog* box = nullptr;
    return step(waitUntil([&] {
                  get("cb_connect")->setFocus();
                  return get("cb_connect")->hasFocus();
                }),
                "focus on the connect button") &&
           step(pressEnter(), "Enter") &&
           step(waitUntil([&] {
                  box = openDialog();
                  return box != nullptr && dialogText(box) == text("连接数据库成功!");
                }),
                "connected by Enter") &&
           step(closeWithOk(box), "close the message") &&
           step(clickOn(get("cbx_region")), "tick regions") &&
           step(waitUntil([&] { return qobject_cast<QCheckBox*>(get("cbx_region"))->isChecked(); }),
                "regions ticked") &&
           step(clickOn(get("cb_convert")), "convert") &&
           step(waitUntil([&] {
                  return qobject_cast<QLabel*>(get("st_state"))->text() == text("正在导入区域信息");
                }),
                "importing") &&
           step(clickOn(get("cb_exit")), "exit during the run") &&
           step(waitUntil([&] { return dialogShown(text(kStopQuestion)); }), "the stop question") &&
           step(waitUntil([&] {
                  box = openDialog();
                  return box != nullptr && dialogText(box) == text("数据传输完成!");
                }),
                "the completion") &&
           step(onGui([&] { return !dialogShown(text(kStopQuestion)); }),
                "the question closed with the run") &&
           step(closeWithOk(box), "close the completion") &&
           step(waitUntil([&] { return openDialog() == nullptr && !window.running(); }),
                "nothing left open") &&
           step(onGui([&] { return window.isVisible(); }), "the window stays");
  });
  ASSERT_TRUE(finished);
  EXPECT_EQ(failed, "") << "the step that did not happen";
  EXPECT_EQ(
      db.scalar("tillexv8", "SELECT group_concat(code_id) FROM t_bd_base_code WHERE type_no='RG'"),
      "0909");
  window.close();
}

TEST(ConvertButton, AsksBeforeConvertingWhatTheCheckSaidWillFail) {
  constexpr const char* kQuestion = "检查发现这次转换将会失败（详见检查结果）。确定仍要转换吗？";
  const DbFolder db;
  db.exec("dravik_std", "DROP TABLE pos_t_cashier");
  db.exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('0101','华东')");
  {
    WindowUnderTest t(sqliteStore(db.path()));
    click(t, "cb_connect");
    click(t, "cbx_cashier");
    t.runAndWait("cb_check");
    ASSERT_EQ(t.boxes.texts().back(), "检查完成：转换将会失败，请先处理下列问题。");
    const std::size_t shown = t.boxes.shown.size();
    // No: nothing starts.
    t.runAndWait("cb_convert");
    EXPECT_EQ(t.boxes.questions, std::vector<std::string>{kQuestion});
    EXPECT_EQ(t.boxes.shown.size(), shown);
    // Yes: the run goes ahead and fails where the check said; the next
    // press does not ask again.
    t.boxes.answer = true;
    t.runAndWait("cb_convert");
    EXPECT_EQ(t.boxes.questions.size(), 2U);
    EXPECT_NE(t.boxes.texts().back().find("收银员信息失败"), std::string::npos);
    EXPECT_GT(t.boxes.shown.size(), shown);
    t.runAndWait("cb_convert");
    EXPECT_EQ(t.boxes.questions.size(), 2U);
  }
  {
    // A choice without the failing category is not asked about.
    WindowUnderTest t(sqliteStore(db.path()));
    click(t, "cb_connect");
    click(t, "cbx_cashier");
    t.runAndWait("cb_check");
    click(t, "cbx_cashier");
    click(t, "cbx_region");
    t.runAndWait("cb_convert");
    EXPECT_TRUE(t.boxes.questions.empty());
    EXPECT_EQ(t.boxes.texts().back(), "数据传输完成!");
  }
}

// Records the addresses the window asks the desktop to open, in place of
// a file manager and a browser.
class OpenedUrls final : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST(RunReport, EveryRunLeavesOneBesideTheLogAndTheWindowOpensItAndTheFolder) {
  const DbFolder db;
  db.exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('0101','华东')");
  const std::string home = db.path() + "/data-home";
  const DataHome dataHome(home);
  OpenedUrls opened;
  QDesktopServices::setUrlHandler("file", &opened, "open");
  {
    WindowUnderTest t(sqliteStore(db.path()));
    auto* report = t.get<QPushButton>("cb_report");
    auto* log = t.get<QPushButton>("cb_log");
    const QString folder = QString::fromStdString(home + "/convert");
    EXPECT_FALSE(report->isEnabled());
    // Shown as the system writes paths: backslashes on Windows.
    EXPECT_TRUE(log->toolTip().contains(QDir::toNativeSeparators(folder)))
        << log->toolTip().toStdString();
    click(t, "cb_log");
    ASSERT_EQ(opened.urls.size(), 1U);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(folder));

    click(t, "cb_connect");
    click(t, "cbx_region");
    t.runAndWait("cb_rehearse");
    const std::string rehearsed = t.window->lastReport();
    ASSERT_FALSE(rehearsed.empty());
    EXPECT_EQ(std::filesystem::path(rehearsed).parent_path(),
              std::filesystem::path(folder.toStdString()));
    std::ifstream in(rehearsed);
    std::stringstream html;
    html << in.rdbuf();
    for (const char* part : {"数据演练报告", "演练完成", "区域信息", "窗口"}) {
      EXPECT_NE(html.str().find(part), std::string::npos) << part;
    }
    // The window tells a rehearsal's end itself; the run's own completion
    // message was never shown, so the report does not list it.
    EXPECT_EQ(html.str().find("数据传输完成!"), std::string::npos);
    EXPECT_TRUE(report->isEnabled());
    EXPECT_TRUE(
        report->toolTip().contains(QDir::toNativeSeparators(QString::fromStdString(rehearsed))));
    click(t, "cb_report");
    ASSERT_EQ(opened.urls.size(), 2U);
    EXPECT_EQ(opened.urls[1], QUrl::fromLocalFile(QString::fromStdString(rehearsed)));

    t.runAndWait("cb_check");
    EXPECT_NE(t.window->lastReport(), rehearsed);
    EXPECT_TRUE(std::filesystem::exists(t.window->lastReport()));
  }
  QDesktopServices::unsetUrlHandler("file");
}

// The text a field shows, measured by the field itself: with the cursor
// at the start and then at the end, a text that does not fit has scrolled.
bool shownWhole(QLineEdit& edit) {
  edit.setCursorPosition(0);
  edit.repaint();
  const int start = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  edit.end(false);
  edit.repaint();
  const int end = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  return end - start >= edit.fontMetrics().horizontalAdvance(edit.text()) - 1;
}

TEST(Window, NoMaximizeButtonAndCutTextsShowWholeAsTooltips) {
  WindowUnderTest t;
  EXPECT_FALSE(t.window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(t.window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  if (QApplication::platformName() == "xcb") {
    // What the window manager offers for it.
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(t.window->winId()), "_NET_WM_ALLOWED_ACTIONS"});
    ASSERT_TRUE(xprop.waitForFinished(10000));
    const QString actions = QString::fromUtf8(xprop.readAllStandardOutput());
    EXPECT_TRUE(actions.contains("_NET_WM_ACTION_MINIMIZE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("MAXIMIZE")) << actions.toStdString();
  }

  auto* server = t.get<QLineEdit>("sle_server");
  for (int length = 4; length <= 80; length += 2) {
    const QString text = "/srv/" + QString(length, 'd');
    server->setText(text);
    const bool whole = shownWhole(*server);
    EXPECT_EQ(server->toolTip(), whole ? QString() : text) << length;
  }
  const std::string longStatus(200, 'x');
  t.window->showWorking(longStatus);
  EXPECT_EQ(t.get<QLabel>("st_state")->toolTip().toStdString(), longStatus);
  t.window->showWorking("正在导入区域信息");
  EXPECT_TRUE(t.get<QLabel>("st_state")->toolTip().isEmpty());
}

}  // namespace
}  // namespace cvt::test

#include "run_window_test.moc"
