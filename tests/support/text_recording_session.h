#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "db/forwarding_session.h"

namespace cvt::test {

// Forwards everything to a real session and hands each statement text it
// is given (executed, prepared, or opened as a cursor) to `seen` first, in
// the order they come; outcomes of statements and cursors become this
// session's too. `rowByRow` runs a batch one row at a time, as a session
// without batches would.
class TextRecordingSession final : public ForwardingSession {
 public:
  TextRecordingSession(std::unique_ptr<Session> inner, std::function<void(std::string_view)> seen,
                       bool rowByRow = false)
      : ForwardingSession(std::move(inner)), seen_(std::move(seen)), rowByRow_(rowByRow) {}

  long execute(std::string_view sql) override {
    seen_(sql);
    return ForwardingSession::execute(sql);
  }
  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    seen_(sql);
    return ForwardingSession::prepare(sql);
  }
  std::unique_ptr<Cursor> openCursor(std::string_view sql,
                                     const std::vector<Value>& inputs) override {
    seen_(sql);
    return ForwardingSession::openCursor(sql, inputs);
  }

 private:
  bool forwardsBatches() const override { return !rowByRow_; }

  std::function<void(std::string_view)> seen_;
  bool rowByRow_;
};

}  // namespace cvt::test
