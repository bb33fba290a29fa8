// The settings store on Windows: the registry key as the product's
// installer writes it, set here by the system's own reg.exe and read back
// through the registry API.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/connection.h"
#include "app/settings_store.h"
#include "platform/paths.h"
#include "support/test_platform.h"

namespace cvt {
namespace {

// A std::string copy of kSettingsKey, so it can be concatenated into expected texts and passed in
// reg's argument lists.
const std::string kKey = std::string(kSettingsKey);

// The two registry views a 64-bit program sees: the 32-bit one
// (WOW6432Node) and its own.
const char* const kViews[] = {"/reg:32", "/reg:64"};

// Runs reg with the given arguments and discards its output; the exit code is returned so callers
// can require 0 or ignore failures. Only a failure to start the program, -1, counts as a test
// failure here.
int reg(const std::vector<std::string>& args) {
  std::string output;
  const int code = test::runProgram("reg", args, &output);
  EXPECT_NE(code, -1) << "reg.exe could not be started";
  return code;
}

// Removes the key from both views; the exit codes are not checked, because the key may be absent
// from either view.
void deleteKeys() {
  for (const char* view : kViews) {
    reg({"delete", kKey, "/f", view});
  }
}

// /f overwrites an existing value without a prompt; the fatal assertion leaves only this helper,
// so callers keep running after a failed add.
void addValue(const char* view, const std::string& name, const std::string& data,
              const std::string& type = "REG_SZ") {
  ASSERT_EQ(reg({"add", kKey, "/v", name, "/t", type, "/d", data, "/f", view}), 0) << name;
}

// A .reg file in the form regedit writes: UTF-16 with its byte order mark.
void importFile(const std::string& text, const char* view) {
  // Each import gets its own temporary folder, which is removed again once reg has read the file.
  const std::filesystem::path file = std::filesystem::path(test::makeTempFolder("reg-")) / "s.reg";
  // The UTF-8 text is turned into UTF-16 through the path conversion.
  const std::u16string wide = platform::fsPath(text).u16string();
  std::ofstream out(file, std::ios::binary);
  // FF FE is the byte order mark for UTF-16 little-endian.
  out.write("\xFF\xFE", 2);
  for (char16_t c : wide) {
    // Each code unit is written low byte first; 'A' (0x0041) becomes the bytes 41 00.
    const char pair[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    out.write(pair, 2);
  }
  out.close();
  // reg import writes the key into the view given by the flag.
  ASSERT_EQ(reg({"import", platform::utf8Path(file), view}), 0);
  std::filesystem::remove_all(file.parent_path());
}

// One test, so that no other test of the registry runs at the same time.
TEST(RegistrySettings, ThirtyTwoBitViewFirstAndTextsExact) {
  // Starts from no key in either view, whatever an earlier run left behind.
  deleteKeys();
  {
    SCOPED_TRACE("no key in either view");
    const SettingsStore store = SettingsStore::open();
    EXPECT_EQ(store.value("DBMS"), std::nullopt);
    EXPECT_EQ(store.problem(),
              "the registry key " + kKey + " exists in neither the 32-bit nor the 64-bit view");
  }
  {
    SCOPED_TRACE("the 64-bit view only");
    addValue("/reg:64", "DBMS", "ODBC");
    addValue("/reg:64", "ServerName", "SRV64");
    const SettingsStore store = SettingsStore::open();
    EXPECT_EQ(store.value("DBMS"), "ODBC");
    // Value names are looked up without regard to case: "servername" finds ServerName.
    EXPECT_EQ(store.value("servername"), "SRV64");
    EXPECT_EQ(store.problem(), "");
    // source() names the view that was read and why the other one was not.
    EXPECT_EQ(store.source(),
              "the registry key " + kKey + " (64-bit view; there is none in the 32-bit view)");
  }
  {
    SCOPED_TRACE("both views: the 32-bit key wins whole, even without a value");
    addValue("/reg:32", "DBMS", "SQLite");
    addValue("/reg:32", "conn_port", " 2000 ");
    addValue("/reg:32", "Dbparm", "7", "REG_DWORD");
    const SettingsStore store = SettingsStore::open();
    EXPECT_EQ(store.value("DBMS"), "SQLite");
    // ServerName still exists in the 64-bit key, but none of that key is read once a 32-bit key
    // exists.
    EXPECT_EQ(store.value("ServerName"), std::nullopt);
    // The store returns the value as written, spaces included; readOpenDefaults trims it.
    EXPECT_EQ(store.value("conn_port"), " 2000 ");
    EXPECT_EQ(store.value("Dbparm"), std::nullopt);  // not a string value
    EXPECT_EQ(store.source(), "the registry key " + kKey +
                                  " (32-bit view; the key in the 64-bit view is not read when "
                                  "the 32-bit one exists)");
  }
  {
    SCOPED_TRACE("an incomplete 32-bit key over a complete 64-bit one: the message says so");
    // After the delete, the 32-bit key still exists with conn_port and Dbparm, so it still wins
    // and DBMS reads empty although the 64-bit key holds ODBC.
    reg({"delete", kKey, "/v", "DBMS", "/f", "/reg:32"});
    const OpenDefaults defaults = readOpenDefaults(SettingsStore::open());
    EXPECT_EQ(defaults.settings.DBMS, "");
    EXPECT_NE(defaults.settingsProblem.find("(32-bit view; the key in the 64-bit view is not read"),
              std::string::npos)
        << defaults.settingsProblem;
    // The problem names the value that was missing, in addition to the view.
    EXPECT_NE(defaults.settingsProblem.find("holds no value DBMS"), std::string::npos)
        << defaults.settingsProblem;
  }
  {
    SCOPED_TRACE("Chinese text imported in the 32-bit view");
    // Clears both views so that only the imported values exist.
    deleteKeys();
    const std::map<std::string, std::string> values = {
        {"DBMS", "ODBC"},
        {"Database", "天新v8"},
        {"ServerName", "D:\\数据\\门店 1,1500"},
        {"Dbparm", "Driver={SQL Server};APP=转换！"},
        {"conn_port", "２０００"},
    };
    // The header and key line of the .reg file format, with CRLF line ends.
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + kKey + "]\r\n";
    for (const auto& [name, value] : values) {
      std::string escaped;
      // Only backslashes need escaping in these values: a path such as D:\x is written as D:\\x in
      // the file.
      for (char c : value) {
        escaped += c == '\\' ? "\\\\" : std::string(1, c);
      }
      text += "\"" + name + "\"=\"" + escaped + "\"\r\n";
    }
    importFile(text, "/reg:32");
    const SettingsStore store = SettingsStore::open();
    for (const auto& [name, value] : values) {
      // Each value, full-width digits included, must read back as the same UTF-8 text.
      EXPECT_EQ(store.value(name), value) << name;
    }
  }
  // Leaves no key behind for later runs.
  deleteKeys();
}

}  // namespace
}  // namespace cvt
