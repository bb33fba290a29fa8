#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_lock.h"

namespace cvt::platform {

namespace {

// The locked byte lies far beyond any holder's text.
constexpr off_t kLockedByte = 1 << 30;

struct flock lockRange(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kLockedByte;
  range.l_len = 1;
  return range;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  off_t at = 0;
  while (text.size() < 4096) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace

struct FileLock::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) {
      close(fd);  // closing the descriptor releases its lock
    }
  }
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::~FileLock() = default;

FileLock::Attempt FileLock::tryLock(const std::string& utf8Path, const std::string& holderText) {
  Attempt attempt;
  auto handle = std::make_unique<Handle>();
  handle->fd = open(utf8Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (handle->fd < 0) {
    attempt.text = "cannot open " + utf8Path + ": " + std::strerror(errno);
    return attempt;
  }
  // Locks of the open file description, not of the process: a second
  // session of the same process is refused as another process would be,
  // and the lock goes with the descriptor's close.
  struct flock range = lockRange(F_WRLCK);
  if (fcntl(handle->fd, F_OFD_SETLK, &range) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      attempt.state = State::Held;
      attempt.text = readAll(handle->fd);
    } else {
      attempt.text = "cannot lock " + utf8Path + ": " + std::strerror(errno);
    }
    return attempt;
  }
  // The lock holds even when the text cannot be written; a refused process
  // then names no one.
  if (ftruncate(handle->fd, 0) == 0) {
    const ssize_t written = pwrite(handle->fd, holderText.data(), holderText.size(), 0);
    (void)written;
  }
  attempt.state = State::Taken;
  attempt.lock.reset(new FileLock(std::move(handle)));
  return attempt;
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

long processId() { return static_cast<long>(getpid()); }

}  // namespace cvt::platform
