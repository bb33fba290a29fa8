// One run per target across processes: the real convert-batch refused while
// another process holds the target, and a holder that is killed lets go.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/session.h"
#include "support/batch_program_posix.h"
#include "support/db_folder.h"

namespace cvt {
namespace {

using test::DbFolder;

using Outcome = test::BatchProgramOutcome;

// Builds a SQLite session on the folder's tillexv8 database, not yet connected; the caller must
// connect before locking.
std::unique_ptr<Session> sessionOn(const DbFolder& db) {
  auto s = makeSession("SQLite");
  s->settings.DBMS = "SQLite";
  s->settings.ServerName = db.path();
  s->settings.Database = "tillexv8";
  return s;
}

// The count of region rows in the target, or "NULL" when the query yields no value.
std::string regions(const DbFolder& db) {
  return db.scalar("tillexv8", "SELECT count(*) FROM t_bd_base_code WHERE type_no='RG'")
      .value_or("NULL");
}

TEST(OneRunPerTarget, ASecondProcessIsRefusedAndAKilledHolderLetsGo) {
  DbFolder db;
  db.exec("dravik_std", "INSERT INTO bi_t_region_info VALUES ('0101', 'north'), ('02', 'south');");

  // A holder in another process, killed while it holds the target.
  int ready[2];
  // The pipe makes the parent wait until the child holds the lock, so the refused run cannot start
  // before the hold exists.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    auto SQLCA = sessionOn(db);
    RunHolder me;
    me.host = "till-7";
    me.program = "convert";
    me.pid = std::to_string(getpid());
    me.started = "2026-12-12 09:00:00";
    me.runId = "20261212-090000-held";
    // If the connection or the lock fails, the child exits without writing, the parent's read
    // returns 0 and the assertion fails instead of blocking.
    if (SQLCA->connect() != 0 || SQLCA->lockTarget(me).state != TargetLock::State::Taken) {
      _exit(2);
    }
    const char ok = 'y';
    (void)!write(ready[1], &ok, 1);
    // Keeps the child, and with it the hold, alive until the kill.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  close(ready[0]);

  // Status 6 is the refusal; its message must name the holder's host, pid and run id.
  const Outcome refused = test::runBatchProgram(db, "--categories region");
  EXPECT_EQ(refused.status, 6) << refused.out;
  const std::string holderPid = std::to_string(holder);
  for (const char* part :
       {"另一个转换正在使用目标数据库", "till-7", holderPid.c_str(), "20261212-090000-held"}) {
    EXPECT_NE(refused.out.find(part), std::string::npos) << part << "\n" << refused.out;
  }
  EXPECT_EQ(regions(db), "0");

  // SIGKILL gives the holder no chance to release, so the later run succeeds only if the hold ends
  // with the process.
  kill(holder, SIGKILL);
  int status = 0;
  // Reaping the child ensures it has exited before the second run starts.
  waitpid(holder, &status, 0);

  const Outcome after = test::runBatchProgram(db, "--categories region");
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(regions(db), "2");
}

}  // namespace
}  // namespace cvt
