/*
 * Tests how a settings store reports a file it cannot read, how readOpenDefaults turns store
 * values into session settings and dialog fields, and how dbmsWarning words an unexpected DBMS
 * value. A store that failed to read holds no values, and its problem() text reaches the connect
 * error through makeSession. Stores filled with set() show that conn_port replaces the port after
 * the comma in ServerName and that "sa" is the login field when none is set. One test chains
 * readOpenDefaults, makeSession and connectTarget to show the DBMS warning is appended to a failed
 * connect's message.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/connection.h"
#include "support/test_platform.h"

namespace cvt {
namespace {

TEST(SettingsStore, AFileThatCannotBeReadIsEmptyAndSaysWhy) {
  // The temporary folder is itself a case (a path that exists but is a directory) and holds the
  // oversized file and the FIFO.
  const std::string folder = std::filesystem::temp_directory_path().string();
  struct Case {
    std::string path;
    std::string problem;
  };
  // Files that never end or would not fit in memory are refused unread.
  const std::string big = folder + "/settings-big-" + std::to_string(test::processId()) + ".ini";
  // The file is the 12 bytes of "DBMS=SQLite\n" plus kMaxSettingsFileBytes semicolons, so it
  // exceeds the limit by 12 bytes and must be refused however the limit is compared.
  std::ofstream(big) << "DBMS=SQLite\n" << std::string(kMaxSettingsFileBytes, ';');
  // Each case pairs a path with the exact problem text; the directory case expects the system's
  // own error text after the colon.
  std::vector<Case> cases = {
      {"/nonexistent/dir/8.0.ini", "the settings file /nonexistent/dir/8.0.ini does not exist"},
      {folder, "the settings file " + folder + " could not be read: Is a directory"},
      {big, "the settings file " + big + " could not be read: it is larger than 1 MB"},
  };
  // The process id in the name keeps test processes running in parallel from sharing the same
  // file.
  const std::string fifo = folder + "/settings-fifo-" + std::to_string(test::processId());
  // The FIFO case is only added where one could be made; the store must refuse it by type, because
  // a read-only open of a FIFO with no writer would wait.
  if (test::makeFifo(fifo)) {
    cases.push_back(
        {fifo, "the settings file " + fifo + " could not be read: it is not a regular file"});
  }
  // /dev/zero is a device with no end, tested only where it exists.
  if (std::filesystem::exists("/dev/zero")) {
    cases.push_back(
        {"/dev/zero", "the settings file /dev/zero could not be read: it is not a regular file"});
  }
  for (const Case& c : cases) {
    const auto store = SettingsStore::fromFile(c.path);
    EXPECT_EQ(store.problem(), c.problem);
    // Every known value name must read as nullopt, so a failed read leaves no partial values
    // behind.
    for (const char* name : kSettingsValueNames) {
      EXPECT_EQ(store.value(name), std::nullopt) << name;
    }
    // The connect that follows names it after its own text.
    auto SQLCA = makeSession(readOpenDefaults(store).settings.DBMS, store.problem());
    EXPECT_LT(SQLCA->connect(), 0);
    // The expected error is a fixed prefix, the case's own problem text and a full stop.
    EXPECT_EQ(SQLCA->SQLErrText(),
              "No database interface (DBMS) is configured: " + c.problem + ".");
  }
  // remove returns false without error for a path that does not exist, as the FIFO path does when
  // makeFifo failed.
  std::filesystem::remove(big);
  std::filesystem::remove(fifo);
}

TEST(OpenDefaults, FillTheSessionAndFieldsFromTheStore) {
  SettingsStore store;
  store.set("DBMS", "ODBC");
  store.set("Database", "other");
  store.set("ServerName", "SRV,1500");
  store.set("Dbparm", "Driver=FreeTDS");
  // The spaces around the port are there to show it is trimmed before use.
  store.set("conn_port", " 2000 ");
  const OpenDefaults d = readOpenDefaults(store);
  EXPECT_EQ(d.settings.DBMS, "ODBC");
  EXPECT_EQ(d.settings.Database, "other");
  EXPECT_EQ(d.settings.DBParm, "Driver=FreeTDS");
  // The trimmed conn_port replaces the port after the comma: "SRV,1500" becomes "SRV,2000", and
  // the same text fills the server field.
  EXPECT_EQ(d.settings.ServerName, "SRV,2000");
  // AutoCommit stays false whatever the store holds.
  EXPECT_FALSE(d.settings.AutoCommit);
  EXPECT_EQ(d.sle_server, "SRV,2000");
  EXPECT_EQ(d.sle_port, "2000");
  // No value sets the login, so the field falls back to "sa".
  EXPECT_EQ(d.sle_sa, "sa");
}

// Every DBMS but SQLite means SQL Server through ODBC: a value that is not
// a known name of it is most likely a misspelt SQLite, and says so.
TEST(DbmsWarning, NamesAnUnknownValueExactly) {
  // The description of where the value came from, shown in parentheses inside the warning.
  const std::string from = "the registry key K (32-bit view)";
  struct Case {
    std::string dbms;
    std::string warning;  // empty: none
  };
  const std::string sqlServer =
      " is neither SQLite nor a known name of SQL Server; it is taken as SQL Server, reached "
      "through ODBC.";
  // Matching ignores case ("sqlite" passes) but does not trim ("SQLite " warns); values close to
  // SQLite get the extra "Did you mean SQLite?", while Oracle gets only the SQL Server sentence.
  const Case cases[] = {
      {"", ""},
      {"SQLite", ""},
      {"sqlite", ""},
      {"ODBC", ""},
      {"MSS Microsoft SQL Server", ""},
      {"snc sql native client", ""},
      {"SQLLite", "DBMS \"SQLLite\" (" + from + ")" + sqlServer + " Did you mean SQLite?"},
      {"SQLite ", "DBMS \"SQLite \" (" + from + ")" + sqlServer + " Did you mean SQLite?"},
      {"Oracle", "DBMS \"Oracle\" (" + from + ")" + sqlServer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dbmsWarning(c.dbms, from), c.warning) << c.dbms;
  }
  // With an empty source description, the parenthesised part is left out entirely, with no empty
  // brackets.
  EXPECT_EQ(dbmsWarning("SQLLite", ""), "DBMS \"SQLLite\"" + sqlServer + " Did you mean SQLite?");
}

TEST(DbmsWarning, FollowsAFailedConnect) {
  SettingsStore store;
  store.set("DBMS", "SQLLite");
  store.set("Dbparm", "Driver=no-such-driver");  // fails at once, with no network
  const OpenDefaults d = readOpenDefaults(store);
  // The session is made with any settings problem, then given the settings read from the store
  // before connecting.
  auto SQLCA = makeSession(d.settings.DBMS, d.settingsProblem);
  SQLCA->settings = d.settings;
  // The last argument is the source description that the warning names in parentheses.
  const ConnectOutcome outcome =
      connectTarget(*SQLCA, {"no-such-server", "", "sa", "x"}, "the settings file F");
  ASSERT_FALSE(outcome.connected);
  // rfind at position 0 tests that the message starts with kConnectFailed.
  EXPECT_EQ(outcome.message.rfind(kConnectFailed, 0), 0U) << outcome.message;
  // The warning follows the failure text on a new line and names the source passed to
  // connectTarget.
  EXPECT_NE(outcome.message.find("\nDBMS \"SQLLite\" (the settings file F) is neither"),
            std::string::npos)
      << outcome.message;
}

TEST(OpenDefaults, EmptyStoreGivesEmptyFieldsAndSa) {
  // A default-constructed store with nothing set gives empty fields everywhere except the login.
  const OpenDefaults d = readOpenDefaults(SettingsStore{});
  EXPECT_EQ(d.settings.DBMS, "");
  EXPECT_EQ(d.settings.ServerName, "");
  EXPECT_EQ(d.sle_server, "");
  EXPECT_EQ(d.sle_port, "");
  EXPECT_EQ(d.sle_sa, "sa");
}

}  // namespace
}  // namespace cvt
