#include "app/connection.h"

#include <algorithm>
#include <vector>

#include "app/port_rule.h"

namespace cvt {

OpenDefaults readOpenDefaults(const SettingsStore& store) {
  OpenDefaults out;
  SessionSettings& s = out.settings;
  s.DBMS = store.value("DBMS").value_or("");
  s.Database = store.value("Database").value_or("");
  s.DBParm = store.value("Dbparm").value_or("");
  // The stored server name is joined as stored, without trimming; only the
  // connect button trims what the operator typed.
  PortJoin joined = joinPort(store.value("ServerName").value_or(""), store.value("conn_port"));
  s.ServerName = std::move(joined.serverName);
  s.AutoCommit = false;
  out.sle_server = s.ServerName;
  out.sle_port = joined.port.value_or("");
  out.settingsProblem = store.problem();
  out.settingsSource = store.source();
  if (s.DBMS.empty() && out.settingsProblem.empty() && !store.source().empty()) {
    out.settingsProblem = store.source() + " holds no value DBMS";
  }
  return out;
}

namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// How many single-character edits turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string dbmsWarning(const std::string& dbms, const std::string& from) {
  // The names installations of the target product write for SQL Server,
  // and ODBC itself; compared as the session compares "SQLite": exactly,
  // in any case.
  static const char* const kSqlServerNames[] = {"odbc",
                                                "mss",
                                                "mss microsoft sql server",
                                                "snc",
                                                "snc sql native client",
                                                "msoledbsql",
                                                "oledb",
                                                "ole db",
                                                "ado.net"};
  const std::string lower = lowerAscii(dbms);
  if (dbms.empty() || lower == "sqlite") {
    return {};
  }
  for (const char* known : kSqlServerNames) {
    if (lower == known) {
      return {};
    }
  }
  std::string text = "DBMS \"" + dbms + "\"";
  if (!from.empty()) {
    text += " (" + from + ")";
  }
  text +=
      " is neither SQLite nor a known name of SQL Server; it is taken as SQL Server, "
      "reached through ODBC.";
  std::string trimmed = lowerAscii(std::string(trimBlanks(dbms)));
  if (trimmed == "sqlite" || editDistance(trimmed, "sqlite") <= 2) {
    text += " Did you mean SQLite?";
  }
  return text;
}

ConnectOutcome connectTarget(Session& SQLCA, const ConnectFields& fields,
                             const std::string& settingsSource) {
  SessionSettings& s = SQLCA.settings;
  s.ServerName = joinPort(trimBlanks(fields.sle_server), fields.sle_port).serverName;
  s.LogId = trimBlanks(fields.sle_sa);
  s.Database = kTargetDatabase;
  s.LogPass = trimBlanks(fields.sle_passwd);
  if (SQLCA.connect() != kSqlOk) {
    // The engine's text is often English and names a setting rather than
    // the file it is in: the operator reads what failed in Chinese, with
    // the place to correct it, and the engine's text as the details.
    std::string what = s.DBMS.empty() ? "没有配置数据库接口（DBMS）。"
                                      : "无法连接服务器“" + s.ServerName + "”上的数据库 " +
                                            s.Database + "，原因见详细信息。";
    what += "连接设置取自“" + SettingsStore::location() + "”；可以用环境变量 " +
            kSettingsFileVariable + " 指定另一个设置文件。";
    // A misspelt DBMS selects SQL Server, so the engine's text would name
    // an ODBC driver the operator never meant: say which value was read.
    if (const std::string warning = dbmsWarning(s.DBMS, settingsSource); !warning.empty()) {
      what += "\n" + warning;
    }
    return {false, kConnectFailed + what, SQLCA.SQLErrText()};
  }
  return {true, kConnectSucceeded, {}};
}

}  // namespace cvt
