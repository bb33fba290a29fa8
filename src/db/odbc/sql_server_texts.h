#pragma once

// The texts the ODBC session and the catalogue send to SQL Server on their
// own account (not a caller's statements), written once here so that the
// tests can hold them to T-SQL too: no test reaches a real server.

namespace cvt {

// Sent after connecting: a server configured to suppress row counts would
// otherwise hide the "changed no rows" outcome (100).
inline constexpr const char* kRowCountsOnSql = "SET NOCOUNT OFF";

// The names of the tables of the connected database that have a trigger
// switched off, one per row: read by the catalogue and by the session when
// it connects.
inline constexpr const char* kDisabledTriggerTablesSql =
    "select distinct object_name(parent_id) from sys.triggers where is_disabled = 1 and "
    "parent_class = 1";

// After a failure: is the transaction that held the pending work still
// open? SQL Server counts its open transactions, and marks one that can no
// longer commit with XACT_STATE() -1.
inline constexpr const char* kTransactionStateSql = "SELECT @@TRANCOUNT, XACT_STATE()";

// One run per target: an application lock of the target database, owned
// by the session (a commit or rollback keeps it; the disconnect or the
// release below ends it), asked for without waiting. The number read back
// is sp_getapplock's: 0 or 1 granted, -1 held by another session. Row
// counts are off around the call, so that the number is the batch's first
// result.
inline constexpr const char* kTakeRunLockSql =
    "set nocount on; declare @result int; exec @result = sp_getapplock @Resource = "
    "N'tillex-convert run', @LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; "
    "set nocount off; select @result";
inline constexpr const char* kReleaseRunLockSql =
    "exec sp_releaseapplock @Resource = N'tillex-convert run', @LockOwner = 'Session'";
// Who holds the run lock: the holding session's own facts, and the text it
// left in its context information (the run's id among them).
inline constexpr const char* kRunLockHolderSql =
    "select top 1 s.host_name, s.program_name, convert(varchar(12), s.host_process_id), "
    "convert(varchar(19), s.login_time, 120), convert(varchar(256), s.context_info, 2) from "
    "sys.dm_tran_locks l join sys.dm_exec_sessions s on s.session_id = l.request_session_id "
    "where l.resource_type = 'APPLICATION' and l.resource_database_id = db_id() and "
    "l.request_mode = 'X' and l.request_status = 'GRANT' and l.request_session_id <> @@spid "
    "and l.resource_description like '%tillex-convert run%'";
// The context information is set with a binary literal of the holder's
// text (at most 128 bytes), written by the session: no caller's text is
// ever spliced into a statement.
inline constexpr const char* kSetContextInfoSql = "set context_info ";

}  // namespace cvt
