/*
 * Reads small files whole and replaces files in one step, giving each system failure back as a
 * value with its errno code instead of throwing. Reading checks the file type before and after
 * opening, then counts bytes as they arrive, since the size reported at the start may no longer
 * hold. Replacing makes the folders, fills a temporary file and renames it over the target as the
 * last step. Nothing is shared between calls.
 */
#include "bridge/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

FileError failure(std::string_view operation, const std::string& path, int code) {
  return {code, SystemError(operation, path, code)};
}

// A write may take only part of the bytes, so it goes on from `written` until all are out. A call
// interrupted by a signal is repeated; a result of 0 sets no errno, so it is reported as EIO
// rather than looping for ever.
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

// "1 MiB", or "N bytes" for a size that isn't whole mebibytes.
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  const auto whole = [](std::size_t count) { return grbl::FormatInt(static_cast<std::int64_t>(count)); };
  // 2097152 gives "2 MiB" and 1500000 gives "1500000 bytes"; without the test for 0, an empty
  // limit would read "0 MiB".
  if (bytes != 0 && bytes % mebibyte == 0) return whole(bytes / mebibyte) + " MiB";
  return whole(bytes) + " bytes";
}

}  // namespace

ReadFileResult ReadRegularFile(const std::string& path, std::size_t limit) {
  const FileError notRegular{EINVAL, "open " + path + ": not a regular file"};
  const FileError tooLarge{EFBIG, "read " + path + ": larger than " + sizeText(limit)};
  // Looked at before opening, so that no device is ever opened by mistake.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {"", failure("open", path, errno)};
  if (!S_ISREG(info.st_mode)) return {"", notRegular};
  // Opening a FIFO waits for a writer, and nothing ends that wait; without
  // waiting, a path swapped since the look above is caught by fstat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {"", failure("open", path, errno)};
  ReadFileResult result;
  if (::fstat(fd, &info) != 0) {
    result.error = failure("open", path, errno);
  } else if (!S_ISREG(info.st_mode)) {
    result.error = notRegular;
  } else if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    result.error = tooLarge;
  } else {
    result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[8192];
    // One byte past the limit tells a file that grew meanwhile.
    while (!result.error) {
      // With a limit of 10 and 10 bytes read, room is 1: end of file then returns 0 and the file
      // is accepted, while an eleventh byte makes it too large. Room can't reach 0, because the
      // loop ends once the limit is passed.
      const std::size_t room = std::min(sizeof buffer, limit + 1 - result.bytes.size());
      const ssize_t n = ::read(fd, buffer, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result.error = failure("read", path, errno);
      if (n <= 0) break;
      result.bytes.append(buffer, static_cast<std::size_t>(n));
      if (result.bytes.size() > limit) result.error = tooLarge;
    }
  }
  ::close(fd);
  // A failure halfway leaves no partial content beside the error.
  if (result.error) result.bytes.clear();
  return result;
}

std::optional<FileError> MakeFolders(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    // "/srv/jobs" makes "/srv" and then "/srv/jobs"; starting at 1 keeps a leading slash from
    // giving an empty part.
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
  // Fills in the six X's in place, so from here on `temporary` holds the real name that the rename
  // and the unlink need.
  const int fd = ::mkstemps(temporary.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return failure("open", temporary, errno);
  std::optional<FileError> failed = writeAll(fd, bytes, temporary);
  // mkstemps creates the file with mode 0600; fchmod sets the wanted mode without the umask taking
  // bits away.
  if (!failed && ::fchmod(fd, mode) != 0) failed = failure("chmod", temporary, errno);
  if (!failed && ::fsync(fd) != 0) failed = failure("sync", temporary, errno);
  // Closed even after a failure, but the first error is the one kept.
  if (::close(fd) != 0 && !failed) failed = failure("close", temporary, errno);
  if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failed = failure("rename", temporary + " " + path, errno);
  }
  if (failed) ::unlink(temporary.c_str());
  return failed;
}

}  // namespace bridge
