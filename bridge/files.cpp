#include "bridge/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "bridge/text.hpp"

namespace bridge {

namespace {

FileError failure(std::string_view operation, const std::string& path, int code) {
  return {code, SystemError(operation, path, code)};
}

std::optional<FileError> writeAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure("write", path, n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileError> MakeFolders(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return failure("mkdir", part, errno);
  }
  // A part that exists but is no folder fails when the file is made in it.
  return std::nullopt;
}

std::optional<FileError> ReplaceFile(const std::string& path, std::string_view bytes,
                                     std::string_view prefix, std::string_view suffix, mode_t mode) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  if (auto failed = MakeFolders(folder)) return failed;

  std::string temporary = (folder.empty() ? "" : folder + "/");
  temporary.append(prefix).append("XXXXXX").append(suffix);
  const int fd = ::mkstemps(temporary.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return failure("open", temporary, errno);
  std::optional<FileError> failed = writeAll(fd, bytes, temporary);
  if (!failed && ::fchmod(fd, mode) != 0) failed = failure("chmod", temporary, errno);
  if (!failed && ::fsync(fd) != 0) failed = failure("sync", temporary, errno);
  if (::close(fd) != 0 && !failed) failed = failure("close", temporary, errno);
  if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failed = failure("rename", temporary + " " + path, errno);
  }
  if (failed) ::unlink(temporary.c_str());
  return failed;
}

}  // namespace bridge
