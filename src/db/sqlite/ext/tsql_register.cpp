// Registers the T-SQL functions, aggregates and the TSQL collation on a
// connection and sets it up to give SQL Server's results.

#include "db/sqlite/ext/tsql_parts.h"

namespace cvt::tsql_impl {

namespace {

// Optimisation bits of SQLite's internal mask (sqliteInt.h) that
// SQLITE_TESTCTRL_OPTIMIZATIONS switches off.
constexpr unsigned kBloomFilter = 0x00080000U;
// Both bits go to the test control as one mask in configureConnection, so each is switched off on
// the connection.
constexpr unsigned kBloomPulldown = 0x00100000U;

}  // namespace

// The test-control call reports nothing back, so the only result code returned is the one from
// turning off double-quoted strings in DML.
int configureConnection(sqlite3* db) {
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, kBloomFilter | kBloomPulldown);
  // The cast gives the variadic call the int* it reads for the old-setting slot; null asks SQLite
  // not to report the previous value.
  return sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int*>(nullptr));
}

// Stops at the first failing registration and returns its code; whatever was registered before it
// stays on the connection.
int registerAll(sqlite3* db) {
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    // False only for getdate, which reads the clock on each call, and for tsql_error; true lets
    // SQLite treat equal arguments as giving equal results.
    bool deterministic;
  };
  // SQLite keys a function by name and argument count, so a repeated name (tsql_convert_text 3 and
  // 5, the arithmetic at 2 and 6, like at 2 and 3) is a separate overload of one C function that
  // reads argc; "like" and "len" replace or add plain SQL names.
  static const Fn kFunctions[] = {
      {"tsql_len", 1, lenFunction, true},
      {"len", 1, lenFunction, true},
      {"tsql_left", 2, leftFunction, true},
      {"tsql_right", 2, rightFunction, true},
      {"tsql_convert_text", 3, convertTextFunction, true},
      {"tsql_convert_text", 5, convertTextFunction, true},
      {"tsql_upper", 1, upperFunction, true},
      {"tsql_lower", 1, lowerFunction, true},
      {"tsql_error", 1, errorFunction, false},
      {"getdate", 0, getdateFunction, false},
      {"tsql_getdate", 1, getdateOfFunction, true},
      {"tsql_substring", 3, substringFunction, true},
      {"tsql_add", 2, addFunction, true},
      {"tsql_subtract", 2, subtractFunction, true},
      {"tsql_multiply", 2, multiplyFunction, true},
      {"tsql_divide", 2, divideFunction, true},
      {"tsql_modulo", 2, moduloFunction, true},
      {"tsql_add", 6, addFunction, true},
      {"tsql_subtract", 6, subtractFunction, true},
      {"tsql_multiply", 6, multiplyFunction, true},
      {"tsql_divide", 6, divideFunction, true},
      {"tsql_modulo", 6, moduloFunction, true},
      {"tsql_fit_text", 4, fitTextFunction, true},
      {"tsql_fit_decimal", 4, fitDecimalFunction, true},
      {"tsql_fit_int", 2, fitIntFunction, true},
      {"tsql_fit_datetime", 1, fitDatetimeFunction, true},
      {"tsql_round", 5, roundFunction, true},
      {"tsql_datalength", 2, datalengthFunction, true},
      {"tsql_replace", 3, replaceFunction, true},
      {"like", 2, likeFunction, true},
      {"like", 3, likeFunction, true},
      {"tsql_number", 1, numberFunction, true},
      {"tsql_datetime_text", 2, datetimeTextFunction, true},
  };
  for (const Fn& f : kFunctions) {
    // SQLITE_UTF8 has SQLite hand text arguments as UTF-8, which the byte-wise UTF-8 counting in
    // the helpers expects.
    const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    const int rc = sqlite3_create_function_v2(db, f.name, f.args, flags, nullptr, f.fn, nullptr,
                                              nullptr, nullptr);
    if (rc != SQLITE_OK) {
      return rc;
    }
  }
  // Aggregates pass a null scalar function and give step and final instead.
  if (const int rc = sqlite3_create_function_v2(db, "tsql_sum", 3, SQLITE_UTF8, nullptr, nullptr,
                                                sumStep, sumFinal, nullptr);
      rc != SQLITE_OK) {
    return rc;
  }
  if (const int rc = sqlite3_create_function_v2(db, "tsql_sum_int", 2, SQLITE_UTF8, nullptr,
                                                nullptr, sumIntStep, sumIntFinal, nullptr);
      rc != SQLITE_OK) {
    return rc;
  }
  if (const int rc = sqlite3_create_function_v2(db, "tsql_single", 1, SQLITE_UTF8, nullptr, nullptr,
                                                singleStep, singleFinal, nullptr);
      rc != SQLITE_OK) {
    return rc;
  }
  if (const int rc = registerDecimalOrder(db); rc != SQLITE_OK) {
    return rc;
  }
  const int rc =
      sqlite3_create_collation_v2(db, "TSQL", SQLITE_UTF8, nullptr, tsqlCompare, nullptr);
  // The connection is configured only once every function, aggregate and the collation are in
  // place; its code becomes registerAll's result.
  return rc != SQLITE_OK ? rc : configureConnection(db);
}

}  // namespace cvt::tsql_impl
