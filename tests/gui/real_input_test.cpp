/*
 * Drives the conversion window end to end with real X server key and mouse events, sent from
 * another thread, against a DbFolder database. The test seeds two region rows in the source and
 * points the settings at that folder. It shows the window with its real message boxes and hands a
 * chain of steps to driveFromAnotherThread. Each step either acts (a click, typing or a key) or
 * waits on a condition, and the first step that fails records its label. Afterwards it checks the
 * completion table's first category, the converted region codes, the trigger-off table and the
 * closed connection.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/qt/w_convert3.h"
#include "gui/dialog_driver.h"
#include "support/db_folder.h"

namespace cvt::test {
namespace {

// The operator's way through the window with a real X server's key and
// mouse events: type the password, Enter, close the message, tick a
// category, convert, read the completion, close it, exit.
TEST(RealInput, OperatorConvertsWithKeysAndClicks) {
  // Skipped rather than failed when realInput() reports that no usable X server or xdotool is
  // available.
  if (!realInput()) {
    GTEST_SKIP() << "needs an X server (xcb, or Wine's X11 driver) and xdotool";
  }
  const DbFolder db;
  db.exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('0101','华东'),('0202','华南')");
  SettingsStore store;
  store.set("DBMS", "SQLite");
  store.set("ServerName", db.path());
  gui::w_convert3 window(store);  // real message boxes
  window.show();
  window.activateWindow();
  // Keys sent through xdotool go to the active window, so typing could be lost if the window were
  // not active yet.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const auto get = [&](const char* name) { return window.findChild<QWidget*>(name); };

  std::string failed;
  QString completionCategory;
  const bool finished = driveFromAnotherThread([&] {
    // Returns ok unchanged, so the && chain stops at the first false step; `failed` keeps only the
    // first label it is given.
    const auto step = [&](bool ok, const char* what) {
      if (!ok && failed.empty()) {
        failed = what;
      }
      return ok;
    };
    auto* password = qobject_cast<QLineEdit*>(get("sle_passwd"));
    QDialog* box = nullptr;
    const bool ok =
        step(clickOn(password), "click the password field") &&
        step(waitUntil([&] { return password->hasFocus(); }), "password field focused") &&
        step(xdotool("type --delay 20 secret1"), "type") &&
        step(waitUntil([&] { return password->text() == "secret1"; }), "password typed") &&
        step(xdotool("key Return"), "Enter") &&
        step(waitUntil([&] {
               // Polled again on each wait, because the message box appears only after the
               // connection finishes; `box` keeps the last dialog seen so closeWithOk can close
               // it.
               box = openDialog();
               return box != nullptr && dialogText(box) == QString::fromUtf8("连接数据库成功!");
             }),
             "connected message") &&
        step(closeWithOk(box), "close the message") &&
        step(waitUntil([&] { return openDialog() == nullptr && get("cb_convert")->isEnabled(); }),
             "convert enabled") &&
        step(clickOn(get("cbx_region")), "tick regions") &&
        step(waitUntil([&] { return qobject_cast<QCheckBox*>(get("cbx_region"))->isChecked(); }),
             "regions ticked") &&
        step(clickOn(get("cb_convert")), "convert") &&
        step(waitUntil([&] {
               box = openDialog();
               return box != nullptr && dialogText(box) == QString::fromUtf8("数据传输完成!");
             }),
             "completion") &&
        step(onGui([&] {
               auto* steps = box->findChild<QTableWidget*>("runSteps");
               // Reads on the GUI thread the first cell of the completion's runSteps table; a
               // missing or empty table gives an empty string, which then fails the category check
               // below.
               completionCategory = steps != nullptr && steps->rowCount() > 0
                                        ? steps->item(0, 0)->text()
                                        : QString();
               return true;
             }),
             "read the completion") &&
        step(closeWithOk(box), "close the completion") &&
        step(waitUntil([&] { return openDialog() == nullptr && !window.running(); }),
             "run ended") &&
        step(clickOn(get("cb_exit")), "exit") &&
        step(waitUntil([&] { return !window.isVisible(); }), "window closed");
    return ok;
  });
  ASSERT_TRUE(finished);
  // Empty only when every step in the chain succeeded; otherwise it names the step that broke it.
  EXPECT_EQ(failed, "") << "the step that did not happen";
  EXPECT_EQ(completionCategory, QString::fromUtf8("区域信息"));
  EXPECT_EQ(
      db.scalar("tillexv8", "SELECT group_concat(code_id) FROM t_bd_base_code WHERE type_no='RG'"),
      "0101,0202");
  // The run must leave tsql_trigger_off with no rows.
  EXPECT_EQ(db.scalar("tillexv8", "SELECT count(*) FROM tsql_trigger_off"), "0");
  // Leaving through cb_exit must also have closed the database connection.
  EXPECT_FALSE(window.SQLCA().connected());
}

}  // namespace
}  // namespace cvt::test
