#pragma once

#include <memory>
#include <string>

namespace cvt::platform {

// An exclusive lock on a file that every process of the machine sees, held
// by this object and released by its destruction or by the death of the
// process that holds it (the system drops it; nothing stale is left to
// clean up). Two objects of one process exclude each other too.
//
// The file also carries a short text of the holder's (who it is and since
// when), written once the lock is taken, so that a process that is refused
// can name the holder. The lock itself covers a byte far beyond that text:
// a reader is never kept from the text by the lock.
class FileLock {
 public:
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  enum class State {
    Taken,   // this object holds the lock
    Held,    // another holder has it; `text` is the holder's text
    Failed,  // the file could not be made or locked; `text` says why
  };
  struct Attempt {
    State state = State::Failed;
    std::string text;
    std::unique_ptr<FileLock> lock;  // set when Taken
  };

  // Tries once, without waiting, to lock `utf8Path` (made when missing)
  // and, when that succeeds, replaces the file's text with `holderText`.
  static Attempt tryLock(const std::string& utf8Path, const std::string& holderText);

 private:
  struct Handle;
  explicit FileLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Facts about this process that a holder's text names.
std::string hostName();
long processId();

}  // namespace cvt::platform
