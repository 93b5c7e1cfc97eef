#include "app/base/json_file.hpp"

#include "app/base/json_reader.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <system_error>

namespace json_file {
namespace {

std::string reason(int error) { return std::generic_category().message(error); }

bool hasNonFinite(const Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& member : value) {
      if (hasNonFinite(member)) return true;
    }
  }
  return false;
}

void makeFinite(Json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) value = 0.0;
    else if (std::isinf(number)) value = std::copysign(std::numeric_limits<double>::max(), number);
  } else if (value.is_structured()) {
    for (auto& member : value) makeFinite(member);
  }
}

std::string randomPart() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string part;
  for (int i = 0; i < 8; ++i) part += digits[generator() % 36];
  return part;
}

// Eight hexadecimal digits of `text` (FNV-1a), as the engine tells long names apart.
std::string shortHash(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = hex[hash & 0xF];
  return out;
}

// The most bytes a name in the folder may hold; the usual 255 when the
// system can't say.
std::size_t longestName(const std::filesystem::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

}  // namespace

std::string temporaryStem(const std::filesystem::path& file, std::size_t longest) {
  static constexpr std::string_view mark = ".morv-save";
  const std::string name = file.filename().string();
  const std::size_t overhead = 1 + mark.size() + 1 + 8;  // ".", the mark, "-" and the random ending
  constexpr std::size_t hashLength = 1 + 8;
  const std::size_t room = longest > overhead + hashLength + 1 ? longest - overhead : hashLength + 1;
  if (name.size() <= room) return "." + name + std::string(mark);
  std::size_t cut = room - hashLength;
  while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "." + name.substr(0, cut) + "~" + shortHash(name) + std::string(mark);
}

Text readText(const std::filesystem::path& file, std::size_t limit) {
  // Looked at before opening: opening a FIFO waits for a writer for ever, and
  // opening a device may act on it.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // Anything but absence means a file is there that we cannot use.
    return {errno == ENOENT ? Found::missing : errno == ELOOP ? Found::notRegular : Found::unreadable, {}};
  }
  if (!S_ISREG(info.st_mode)) return {Found::notRegular, {}};
  // Without waiting: a path swapped for a FIFO since the look above is caught
  // by fstat.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return {Found::unreadable, {}};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool regular = S_ISREG(info.st_mode);
    ::close(descriptor);
    return {regular ? Found::unreadable : Found::notRegular, {}};
  }
  std::string text;
  char buffer[65536];
  // One byte past the limit tells a file that is larger or grew meanwhile.
  while (text.size() <= limit) {
    const ssize_t got = ::read(descriptor, buffer, std::min(sizeof buffer, limit + 1 - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(descriptor);
      return {Found::unreadable, {}};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  if (text.size() > limit) return {Found::unreadable, {}};
  return {Found::read, std::move(text)};
}

Reading read(const std::filesystem::path& file) {
  Text text = readText(file, readLimit);
  if (text.found != Found::read) return {text.found, Json()};
  try {
    return {Found::read, json_reader::read(text.bytes)};
  } catch (const json_reader::Unreadable&) {
    return {Found::unreadable, Json()};
  }
}

std::filesystem::path asideName(const std::filesystem::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = file.string() + ".unreadable-" + stamp;
  std::filesystem::path aside = base;
  std::error_code error;
  for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, error)); ++number) {
    aside = base + "-" + std::to_string(number);
  }
  return aside;
}

std::string renameAside(const std::filesystem::path& file, std::filesystem::path* keptAs) {
  const std::filesystem::path aside = asideName(file);
  if (keptAs) *keptAs = aside;
  // A file gone meanwhile needs no keeping.
  if (::rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
    return "Couldn't keep the unreadable " + file.string() + " aside: " + reason(errno) + ".";
  }
  return {};
}

std::string encode(const Json& value) {
  if (!hasNonFinite(value)) return value.dump(2);
  Json finite = value;
  makeFinite(finite);
  return finite.dump(2);
}

std::string writeAtomically(const std::filesystem::path& file, const std::string& text) {
  const auto failed = [&](int error) { return "Couldn't save " + file.string() + ": " + reason(error) + "."; };
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::filesystem::path temporary =
      folder / (temporaryStem(file, longestName(folder)) + "-" + randomPart());

  mode_t mode = 0666;
  struct stat existing {};
  const bool exists = ::stat(file.c_str(), &existing) == 0;
  // A FIFO or a device in the file's place is the user's, not ours to replace.
  if (exists && !S_ISREG(existing.st_mode)) return "Couldn't save " + file.string() + ": it is not a regular file.";
  if (!exists && errno == ELOOP) return failed(ELOOP);
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor < 0) return failed(errno);
  // The engine's clean-up of leftovers leaves a locked temporary be. A folder
  // that keeps no locks is written without one.
  if (::flock(descriptor, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return failed(error);
  }
  // A clean-up may have taken the name between the open and the lock.
  struct stat opened {}, named {};
  if (::fstat(descriptor, &opened) != 0 || ::lstat(temporary.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
      opened.st_dev != named.st_dev) {
    ::close(descriptor);
    return failed(ENOENT);
  }
  if (exists) ::fchmod(descriptor, existing.st_mode & 07777);
  if (const int error = replaceWithTemporary(descriptor, temporary, file, text); error != 0) return failed(error);
  // The rename itself reaches the disk with the folder.
  const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderDescriptor >= 0) {
    ::fsync(folderDescriptor);
    ::close(folderDescriptor);
  }
  return {};
}

int replaceWithTemporary(int descriptor, const std::filesystem::path& temporary, const std::filesystem::path& file,
                         const std::string& text, std::optional<std::filesystem::perms> mode) {
  const bool modeSet = !mode || ::fchmod(descriptor, static_cast<mode_t>(*mode)) == 0;
  if (!modeSet || !writeAll(descriptor, text) || ::fsync(descriptor) != 0) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return error;
  }
  // Renamed before the close lets its lock go, so that no clean-up takes it
  // meanwhile; the bytes are on the disk already.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return error;
  }
  ::close(descriptor);
  return 0;
}

std::string write(const std::filesystem::path& file, const Json& value) {
  std::string text;
  try {
    text = encode(value);
  } catch (const Json::exception& failure) {
    return "Couldn't save " + file.string() + ": " + failure.what();
  }
  return writeAtomically(file, text);
}

bool writeAll(int descriptor, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace json_file
