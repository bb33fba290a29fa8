#pragma once

// Drives the window from a second thread the way an operator does, while
// the window's thread sits in a modal dialog's event loop: every look at a
// widget runs on the window's thread; clicks and keys are real X events
// (xdotool) on an X server, and posted Qt events elsewhere.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace cvt::test {

// Runs `fn` on the window's thread and returns its result; works while a
// modal dialog runs its own event loop there.
template <typename F>
auto onGui(F fn) {
  decltype(fn()) result{};
  QMetaObject::invokeMethod(
      qApp, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

// Runs `fn` on the window's thread and returns at once: for a call that
// opens a modal dialog and so returns only when the dialog has closed.
template <typename F>
void postToGui(F fn) {
  QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

// Set when the test gives up: the driver stops waiting at once.
inline std::atomic<bool> gAbandoned{false};

// Polls `condition` on the window's thread until it holds or 30 s passed.
template <typename F>
bool waitUntil(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!onGui(condition)) {
    if (gAbandoned || std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A Windows build under Wine cannot start a Linux program: there the
// tests hand each xdotool command to a relay outside Wine
// (scripts/wine-gui-test.sh) through the folder CONVERT_XDOTOOL_RELAY names.
inline bool relayedInput() { return !qEnvironmentVariableIsEmpty("CONVERT_XDOTOOL_RELAY"); }

// True on an X server with xdotool (directly, or through Wine's X11 driver
// and the relay): then input is real.
inline bool realInput() {
  if (relayedInput()) {
    return QApplication::platformName() == "windows";
  }
  return QApplication::platformName() == "xcb" &&
         !QStandardPaths::findExecutable("xdotool").isEmpty();
}

// Runs xdotool with `args`, through the relay under Wine: the command is
// written to a file renamed when complete, so that the relay never reads
// half a command, and the relay answers with its exit status.
inline bool xdotool(const std::string& args) {
  const QString relay = qEnvironmentVariable("CONVERT_XDOTOOL_RELAY");
  if (relay.isEmpty()) {
    return std::system(("xdotool " + args).c_str()) == 0;
  }
  static int serial = 0;
  const QString name = relay + "/" + QString::number(++serial);
  {
    QFile request(name + ".tmp");
    if (!request.open(QIODevice::WriteOnly) || request.write(args.c_str()) < 0) {
      return false;
    }
  }
  if (!QFile::rename(name + ".tmp", name + ".cmd")) {
    return false;
  }
  QFile reply(name + ".status");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reply.exists()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reply.open(QIODevice::ReadOnly)) {
    return false;
  }
  const bool ok = reply.readAll().trimmed() == "0";
  reply.close();
  reply.remove();
  return ok;
}

// Where the X server has the middle of `w`: Qt's own coordinates are
// scaled by the device pixel ratio (QT_SCALE_FACTOR), the server's are not.
inline QPoint screenPointOf(QWidget* w) {
  const QPoint global = w->mapToGlobal(w->rect().center());
  const QPoint origin = w->screen()->geometry().topLeft();
  const QPointF native = QPointF(global - origin) * w->devicePixelRatioF();
  return origin + native.toPoint();
}

inline bool xdotoolClick(const QPoint& at) {
  return xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
}

// A mouse click in the middle of `w`.
inline bool clickOn(QWidget* w) {
  if (!realInput()) {
    postToGui([w] { QTest::mouseClick(w, Qt::LeftButton); });
    return true;
  }
  return xdotoolClick(onGui([w] { return screenPointOf(w); }));
}

// The Enter key on the widget that has the keyboard focus.
inline bool pressEnter() {
  if (!realInput()) {
    postToGui([] {
      if (QWidget* w = QApplication::focusWidget()) {
        QTest::keyClick(w, Qt::Key_Return);
      }
    });
    return true;
  }
  return xdotool("key Return");
}

// The visible dialog (message box or report) on top, or null.
inline QDialog* openDialog() {
  if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      modal != nullptr && modal->isVisible()) {
    return modal;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) {
      return d;
    }
  }
  return nullptr;
}

inline QString dialogText(QDialog* d) {
  if (auto* box = qobject_cast<QMessageBox*>(d)) {
    return box->text();
  }
  auto* label = d->findChild<QLabel*>("text");
  return label != nullptr ? label->text() : QString();
}

// Whether a dialog whose text is `text` is on the screen.
inline bool dialogShown(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w);
        d != nullptr && d->isVisible() && dialogText(d) == text) {
      return true;
    }
  }
  return false;
}

inline QPushButton* okButton(QDialog* d) {
  if (auto* box = qobject_cast<QMessageBox*>(d)) {
    return qobject_cast<QPushButton*>(box->button(QMessageBox::Ok));
  }
  return d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Clicks OK of `d` until it closes, as an operator clicks again when a
// click did nothing: on a loaded machine the window manager may still be
// placing the dialog when the first click lands where its button was
// going to be. Three clicks at most.
inline bool closeWithOk(QDialog* d) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Read where OK is only while the dialog is still open (and alive).
    const std::optional<QPoint> at = onGui([&]() -> std::optional<QPoint> {
      if (openDialog() != d) {
        return std::nullopt;
      }
      return screenPointOf(okButton(d));
    });
    if (!at) {
      return true;
    }
    if (!realInput()) {
      postToGui([d] {
        if (openDialog() == d) {
          okButton(d)->click();
        }
      });
    } else if (!xdotoolClick(*at)) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (onGui([&] { return openDialog() != d; })) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

// Runs `drive` on a thread of its own while this (the window's) thread
// answers its calls; whatever the driver left open when it failed is
// closed, so that the test can end. False when the driver did not end in
// `seconds`.
template <typename F>
bool driveFromAnotherThread(F drive, int seconds = 120) {
  gAbandoned = false;
  std::atomic<bool> done{false};
  std::thread driver([&] {
    if (!drive()) {
      waitUntil([] {
        if (QDialog* d = openDialog()) {
          d->reject();
          return false;
        }
        return true;
      });
    }
    done = true;
  });
  const bool finished = QTest::qWaitFor([&] { return done.load(); }, seconds * 1000);
  // The driver may be waiting for this thread: keep answering until it ends.
  gAbandoned = true;
  while (!done) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  driver.join();
  return finished;
}

}  // namespace cvt::test
