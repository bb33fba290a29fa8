/*
 * Takes the machine-wide lock on Windows. tryLock opens the file, or makes it when missing, and
 * asks LockFileEx for one byte far past the text without waiting. When the lock is won, it
 * truncates the file and writes the holder's text; when refused, it reads that text so the caller
 * can name the holder. Handle owns the file handle, so destroying the FileLock closes it and
 * releases the lock.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/file_lock.h"
#include "platform/paths.h"

namespace cvt::platform {

namespace {

// The locked byte lies far beyond any holder's text: Windows locks are
// mandatory, and a refused process must still read the text.
constexpr DWORD kLockedByte = 1UL << 30;

// Turns the thread's last error into UTF-8 text, or "error N" when the system has no message,
// trimmed of trailing line breaks and spaces; it must run before any call that resets the error.
std::string lastError() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide =
      n > 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text != nullptr) {
    LocalFree(text);
  }
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) {
    wide.pop_back();
  }
  return utf8Path(std::filesystem::path(wide));
}

// One read of at most 4096 bytes at offset 0 (the zeroed OVERLAPPED), since the locked byte lies
// far beyond; a failed read gives empty text and the holder goes unnamed.
std::string readAll(HANDLE file) {
  std::string text(4096, '\0');
  OVERLAPPED at{};
  DWORD read = 0;
  if (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, &at) == 0) {
    return {};
  }
  text.resize(read);
  return text;
}

}  // namespace

struct FileLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);  // closing the handle releases its lock
    }
  }
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::~FileLock() = default;

FileLock::Attempt FileLock::tryLock(const std::string& utf8Path, const std::string& holderText) {
  Attempt attempt;
  auto handle = std::make_unique<Handle>();
  // Sharing read, write and delete lets a refused process open the file to read the holder's text.
  handle->file = CreateFileW(fsPath(utf8Path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) {
    attempt.text = "cannot open " + utf8Path + ": " + lastError();
    return attempt;
  }
  OVERLAPPED range{};
  range.Offset = kLockedByte;
  // One byte at offset 1 << 30 (high part 0), exclusive, refused at once rather than waited for.
  if (LockFileEx(handle->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &range) == 0) {
    // Only these two errors mean another holder; any other leaves the state Failed with the
    // system's message.
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) {
      attempt.state = State::Held;
      attempt.text = readAll(handle->file);
    } else {
      attempt.text = "cannot lock " + utf8Path + ": " + lastError();
    }
    return attempt;
  }
  DWORD written = 0;
  OVERLAPPED start{};
  // The lock holds even when the text cannot be written; a refused process
  // then names no one.
  if (SetFilePointer(handle->file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
      SetEndOfFile(handle->file) != 0) {
    // Truncation comes first, so a shorter text leaves no tail of an earlier holder's.
    WriteFile(handle->file, holderText.data(), static_cast<DWORD>(holderText.size()), &written,
              &start);
  }
  attempt.state = State::Taken;
  attempt.lock.reset(new FileLock(std::move(handle)));
  return attempt;
}

std::string hostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success `size` comes back as the name's length without its terminator.
  if (GetComputerNameW(name, &size) == 0) {
    return {};
  }
  return utf8Path(std::filesystem::path(std::wstring(name, size)));
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace cvt::platform
