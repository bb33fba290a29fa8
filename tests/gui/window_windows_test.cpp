// The window on Windows: its settings from the registry, in the view that
// wins, and its Chinese texts drawn as Chinese glyphs, not as boxes, both
// offscreen and on a real screen (Wine's X11 driver on Xvfb).

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "platform/paths.h"
#include "support/db_folder.h"
#include "support/test_platform.h"
#include "window_fixture.h"

namespace cvt::test {
namespace {

namespace fs = std::filesystem;

int reg(const std::vector<std::string>& args) { return runProgram("reg", args); }

void deleteKeys() {
  for (const char* view : {"/reg:32", "/reg:64"}) {
    reg({"delete", std::string(kSettingsKey), "/f", view});
  }
}

void addValue(const char* view, const std::string& name, const std::string& data) {
  ASSERT_EQ(reg({"add", std::string(kSettingsKey), "/v", name, "/d", data, "/f", view}), 0) << name;
}

// One test, so that no other test of the registry runs at the same time.
TEST(WindowOnWindows, ConnectsFromTheRegistryAndNamesTheViewItRead) {
  deleteKeys();
  DbFolder db;
  const fs::path folder =
      fs::temp_directory_path() / platform::fsPath("门店 数据-" + std::to_string(processId()));
  fs::create_directories(folder);
  for (const char* name : {"tillexv8", "dravik_pro", "dravik_std"}) {
    fs::copy_file(platform::fsPath(db.file(name)), folder / (std::string(name) + ".db"),
                  fs::copy_options::overwrite_existing);
  }
  addValue("/reg:32", "DBMS", "SQLite");
  addValue("/reg:32", "ServerName", platform::utf8Path(folder));
  addValue("/reg:64", "DBMS", "ODBC");
  addValue("/reg:64", "ServerName", "C:\\nowhere");
  {
    SCOPED_TRACE("the 32-bit key wins");
    WindowUnderTest w(SettingsStore::open());
    EXPECT_EQ(w.get<QLineEdit>("sle_server")->text().toStdString(), platform::utf8Path(folder));
    QTest::mouseClick(w.get<QPushButton>("cb_connect"), Qt::LeftButton);
    ASSERT_EQ(w.boxes.texts(), std::vector<std::string>{"连接数据库成功!"});
    EXPECT_TRUE(w.get<QPushButton>("cb_convert")->isEnabled());
  }
  {
    SCOPED_TRACE("an incomplete 32-bit key over a complete 64-bit one");
    reg({"delete", std::string(kSettingsKey), "/v", "DBMS", "/f", "/reg:32"});
    WindowUnderTest w(SettingsStore::open());
    QTest::mouseClick(w.get<QPushButton>("cb_connect"), Qt::LeftButton);
    ASSERT_EQ(w.boxes.texts().size(), 1U);
    // In Chinese, what failed and the key; the store's own text, naming
    // the view that was read, as the details.
    const std::string text = w.boxes.shown[0].text;
    EXPECT_EQ(text.rfind("连接数据库失败!没有配置数据库接口（DBMS）。连接设置取自“" +
                             std::string(kSettingsKey) + "”",
                         0),
              0U)
        << text;
    const std::string details = w.boxes.shown[0].details;
    EXPECT_EQ(details.rfind("No database interface (DBMS) is configured: the registry key " +
                                std::string(kSettingsKey) + " (32-bit view; the key in the 64-bit",
                            0),
              0U)
        << details;
    EXPECT_NE(details.find("holds no value DBMS"), std::string::npos) << details;
  }
  {
    SCOPED_TRACE("a misspelt DBMS is named");
    addValue("/reg:32", "DBMS", "SQLLite");
    addValue("/reg:32", "Dbparm", "Driver=no-such-driver");
    WindowUnderTest w(SettingsStore::open());
    QTest::mouseClick(w.get<QPushButton>("cb_connect"), Qt::LeftButton);
    ASSERT_EQ(w.boxes.texts().size(), 1U);
    EXPECT_NE(w.boxes.texts()[0].find("DBMS \"SQLLite\" (the registry key"), std::string::npos)
        << w.boxes.texts()[0];
  }
  deleteKeys();
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// `text` drawn alone in `font`, on white.
QImage drawn(const QString& text, const QFont& font) {
  QImage image(64, 32, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(image.rect(), Qt::AlignCenter, text);
  return image;
}

int inkOf(const QImage& image) {
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ink += qGray(image.pixel(x, y)) < 192 ? 1 : 0;
    }
  }
  return ink;
}

// A font without a character draws its "missing" box for every one of
// them: Chinese characters drawn alike, or like a character no font has,
// are boxes.
TEST(WindowOnWindows, ChineseTextIsDrawnAsGlyphsNotBoxes) {
  if (QGuiApplication::platformName() != "windows") {
    // Qt's offscreen platform on Windows reads fonts only from the folder
    // QT_QPA_FONTDIR names and finds none under Wine: its text is boxes
    // whatever the window does.
    GTEST_SKIP() << "needs the windows platform (run on Xvfb through Wine's X11 driver), not "
                 << QGuiApplication::platformName().toStdString();
  }
  WindowUnderTest w;
  const QFont font = w.get<QPushButton>("cb_connect")->font();
  const QImage missing = drawn(QString(QChar(0xE000)), font);
  std::vector<QImage> glyphs;
  for (const QChar c : QString::fromUtf8("连接转换退出")) {
    glyphs.push_back(drawn(QString(c), font));
    EXPECT_GT(inkOf(glyphs.back()), 5) << "nothing drawn for " << QString(c).toStdString();
    EXPECT_NE(glyphs.back(), missing) << QString(c).toStdString() << " is a box";
  }
  for (std::size_t i = 1; i < glyphs.size(); ++i) {
    EXPECT_NE(glyphs[i], glyphs[0]) << "two characters drawn alike";
  }

  // The screen itself, where there is one: the two buttons of the same
  // size with different words must look different. Kept for a reader in
  // the build folder.
  QPushButton* connect = w.get<QPushButton>("cb_connect");
  QPushButton* exit = w.get<QPushButton>("cb_exit");
  w.window->setFocus();
  QTest::qWait(200);
  const auto shot = [&](QWidget* widget) {
    if (QGuiApplication::platformName() == "windows") {
      const QPoint at = widget->mapToGlobal(QPoint(0, 0));
      return widget->screen()
          ->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
          .toImage();
    }
    return widget->grab().toImage();
  };
  const QImage connectShot = shot(connect);
  const QImage exitShot = shot(exit);
  EXPECT_GT(inkOf(connectShot.convertToFormat(QImage::Format_RGB32)), 10);
  EXPECT_NE(connectShot, exitShot) << "连接 and 退出 look alike: boxes";
  const QString dir = qEnvironmentVariable("CONVERT_BUILD_DIR");
  if (!dir.isEmpty()) {
    QDir().mkpath(dir + "/screenshots");
    const QPoint at = w.window->mapToGlobal(QPoint(0, 0));
    const QImage whole =
        QGuiApplication::platformName() == "windows"
            ? w.window->screen()
                  ->grabWindow(0, at.x(), at.y(), w.window->width(), w.window->height())
                  .toImage()
            : w.window->grab().toImage();
    whole.save(dir + "/screenshots/window-" + QGuiApplication::platformName() + ".png");
  }
}

}  // namespace
}  // namespace cvt::test
