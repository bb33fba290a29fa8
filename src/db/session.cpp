/*
 * Default behaviour that backends inherit: a batch that runs rows one at a time, recording of each
 * outcome, a catalogue that fails every question, a target lock that always reports Taken, the
 * interrupt check, and a singleton select built on a cursor.
 */
#include "db/session.h"

#include "db/catalog.h"

namespace cvt {

// One row at a time: what every backend can do.
Statement::BatchOutcome Statement::executeBatch(const std::vector<std::vector<Value>>& rows,
                                                OnFailure onFailure, const RowObserver& afterRow) {
  BatchOutcome outcome;
  outcome.codes.reserve(rows.size());
  for (const auto& inputs : rows) {
    const long code = execute(inputs);
    if (afterRow) {
      // The index is taken before the push, so it equals the row's position, and the observer runs
      // while the session still holds that row's result.
      afterRow(outcome.codes.size(), code);
    }
    outcome.codes.push_back(code);
    // A code of 100 also stops the batch; the stopping row's code is kept.
    if (code != kSqlOk && onFailure == OnFailure::Stop) {
      break;
    }
  }
  return outcome;
}

long Session::setResult(SqlResult result) {
  last_ = std::move(result);
  return last_.code;
}

namespace {

// The catalogue of a session that cannot read its databases' catalogue.
class NoCatalog final : public Catalog {
 public:
  SqlResult databaseExists(const std::string&, bool&) override { return unavailable(); }
  SqlResult describe(const std::string&, const std::string&, TableInfo&) override {
    return unavailable();
  }
  SqlResult triggersOff(const std::vector<std::string>&, std::vector<std::string>&) override {
    return unavailable();
  }
  SqlResult missingRights(const std::vector<TableRight>&, std::vector<TableRight>&) override {
    return unavailable();
  }

 private:
  static SqlResult unavailable() {
    return SqlResult::error("This connection cannot read the database catalogue.");
  }
};

}  // namespace

std::unique_ptr<Catalog> Session::catalog() { return std::make_unique<NoCatalog>(); }

TargetLock Session::lockTarget(const RunHolder& /*me*/) {
  TargetLock lock;
  lock.state = TargetLock::State::Taken;
  return lock;
}

bool Session::interrupted() {
  // While any hold is active the check is never asked, and holds nest as a counter.
  if (interruptsHeld_ == 0 && interrupt_ && interrupt_()) {
    setResult(SqlResult::error("Interrupted by the operator before the statement was sent."));
    return true;
  }
  return false;
}

long Session::selectInto(std::string_view sql, const std::vector<Value>& inputs,
                         const std::vector<Value*>& outputs) {
  auto cursor = openCursor(sql, inputs);
  Row row;
  const long code = cursor->fetch(row);
  if (code != kSqlOk) {
    return code;  // 100 leaves the outputs as the caller preset them
  }
  Row extra;
  // A second fetch tells one row from many: 100 here means exactly one.
  const long next = cursor->fetch(extra);
  if (next == kSqlOk) {
    return setResult(SqlResult::error("Select returned more than one row"));
  }
  // A failed second fetch leaves the outputs untouched.
  if (next < 0) {
    return next;
  }
  // Only columns present in both are copied, and a null output pointer skips its column.
  for (std::size_t i = 0; i < outputs.size() && i < row.size(); ++i) {
    if (outputs[i] != nullptr) {
      *outputs[i] = row[i];
    }
  }
  return setResult(SqlResult::ok());
}

}  // namespace cvt
