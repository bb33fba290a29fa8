/*
 * Builds the settings snapshot from an INI file. settingsFileOverride gives the path taken from
 * the environment, and fromFile checks the path's type and size before reading it and passes the
 * text to fromIniText. set and value key every value by its lower-cased name, so lookups ignore
 * ASCII case. A store that could not be read holds no values and gives its reason in problem_.
 */
#include "app/settings_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace cvt {

namespace {

// Only A to Z are folded: "DBMS" and "dbms" meet, while bytes outside ASCII stay as they are.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

// An unset variable and an empty one both give an empty text.
std::string settingsFileOverride() {
  const char* path = std::getenv(kSettingsFileVariable);
  return path != nullptr ? std::string(path) : std::string();
}

void SettingsStore::set(std::string_view name, std::string text) {
  values_[lowerAscii(name)] = std::move(text);
}

std::optional<std::string> SettingsStore::value(std::string_view name) const {
  const auto it = values_.find(lowerAscii(name));
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

SettingsStore SettingsStore::fromFile(const std::string& path) {
  SettingsStore store;
  // Only a regular file of sensible size is read: a device or a pipe named
  // here by mistake may never end, and nothing the store holds comes near
  // a megabyte. A missing or unreadable file leaves the store empty, and
  // says why.
  const std::string what = "the settings file " + path;
  // Only the store that was read gets source_; each early return carries problem_ alone.
  const auto described = [&what](SettingsStore found) {
    found.source_ = what;
    return found;
  };
  std::error_code error;
  const auto status = std::filesystem::status(platform::fsPath(path), error);
  // A missing path also sets `error`, so not_found is tested first to give it its own message.
  if (status.type() == std::filesystem::file_type::not_found) {
    store.problem_ = what + " does not exist";
    return store;
  }
  if (error) {
    store.problem_ = what + " could not be read: " + error.message();
    return store;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    store.problem_ = what + " could not be read: " + std::strerror(EISDIR);
    return store;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    store.problem_ = what + " could not be read: it is not a regular file";
    return store;
  }
  std::ifstream file(platform::fsPath(path), std::ios::binary);
  // One byte more than the limit is asked for, so an oversized file shows without reading all of
  // it: a file of 1048577 bytes fills the buffer, gcount is 1048577, and it is refused below.
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  if (file) {
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // A short read sets eof together with fail, which is the normal end of a small file. fail
  // without eof, or an unopened file, is a real error.
  if (file.bad() || (!file && !file.eof())) {
    store.problem_ = what + " could not be read";
    return store;
  }
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxSettingsFileBytes) {
    store.problem_ = what + " could not be read: it is larger than 1 MB";
    return store;
  }
  return described(fromIniText(text));
}

}  // namespace cvt
