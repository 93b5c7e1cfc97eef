#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

// A failed file operation: the system's error number and "op path: reason".
struct FileError {
  int code = 0;
  std::string text;

  bool operator==(const FileError&) const = default;
};

// Reads a regular file of at most `limit` bytes. It is opened without
// waiting, so a FIFO or a device at the path is refused rather than blocking
// the reader ("open PATH: not a regular file"); a longer file is refused too
// ("read PATH: larger than LIMIT bytes"), so a huge file is never read whole.
struct ReadFileResult {
  std::string bytes;
  std::optional<FileError> error;
};
ReadFileResult ReadRegularFile(const std::string& path, std::size_t limit);

// Creates `folder` and its parents with mode 0755; empty is the working folder.
std::optional<FileError> MakeFolders(const std::string& folder);

// Replaces `path` with `bytes` through a new temporary file in the same folder,
// named `prefix`, a random part and `suffix`, with `mode`. The file is on the
// disk before the rename, so a reader finds either the old file or the new one,
// never a mix or an empty file; the temporary file is removed on any failure.
std::optional<FileError> ReplaceFile(const std::string& path, std::string_view bytes,
                                     std::string_view prefix, std::string_view suffix, mode_t mode);

}  // namespace bridge
