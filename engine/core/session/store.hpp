#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Files the engine reads and writes itself: whole-file reads of arguments,
// the atomic write of the design file, and the one saver that writes designs
// off the caller's thread.
namespace store {

// An I/O failure as the operating system describes it, e.g.
// "No such file or directory (os error 2)".
struct IoError {
  std::string message;
  int code = 0;  // errno; 0 for refusals of our own (not a regular file, too large)
  friend bool operator==(const IoError&, const IoError&) = default;
};

// The operating system's description of `code` followed by its number.
std::string os_error_text(int code);

// Whole-file reads stop here: far above any real design, drawing or picture,
// and low enough that no argument can exhaust memory.
inline constexpr std::uint64_t max_read_size = std::uint64_t{1} << 30;  // 1 GiB

// Reads the whole of a regular file of at most `cap` bytes. Devices, FIFOs and
// folders are refused without blocking on them.
struct ReadResult {
  std::optional<std::vector<std::uint8_t>> bytes;
  IoError error;  // when bytes is empty
  bool too_large = false;  // the file holds more than `cap` bytes
};
ReadResult read_file(const std::filesystem::path& path, std::uint64_t cap = max_read_size);

// The start of the name of a write's temporary file: the name's extension
// with ".tmp" added ("current.morv" → "current.morv.tmp", "design" →
// "design..tmp"); write_atomic adds a random ending of its own.
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Writes `bytes` to a temporary file of its own beside `path` (its name the
// temporary path with a random ending, made anew for each write so that two
// writers never share one), flushes it to the storage device, renames it over
// `path` and syncs the folder, so that a reader of `path` sees the old or the
// new bytes, never a mixture. A failure leaves `path` as it was and removes
// the temporary file.
std::optional<IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// "current.morv.unreadable-20240131-235959" for local time `when`.
std::filesystem::path aside_path(const std::filesystem::path& path, std::time_t when);

// Renames a file that cannot be used out of the way, to aside_path(path, now),
// never over an existing file (a counter is added when that name is taken).
// Gives the new name.
struct MovedAside {
  std::optional<std::filesystem::path> to;
  IoError error;  // when `to` is empty
};
MovedAside move_aside(const std::filesystem::path& path);

// The sentence the user is told while the design file can't be written.
std::string save_problem_text(const std::filesystem::path& path, std::string_view reason);

// Writes whole files on one background thread. Each path has one slot: a
// save queued while an earlier one for the same path waits replaces it, so
// the newest bytes always win and writes never overlap. The thread starts on
// the first save and is joined, after the queued writes, on destruction.
// A failed write is kept as the path's problem, and also said on standard
// error, until a later write to that path succeeds.
class Saver {
 public:
  // How one file is written: none on success, else why not. The default is
  // write_atomic.
  using Writer = std::function<std::optional<IoError>(const std::filesystem::path&, std::string_view)>;

  Saver();
  explicit Saver(Writer writer);
  ~Saver();
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;

  // Makes the bytes to write; run on the saver's thread, so that a large
  // design is made into text off the caller's.
  using Bytes = std::function<std::string()>;

  // Queues the bytes for the path and returns at once.
  void save(std::filesystem::path path, std::string bytes);
  void save(std::filesystem::path path, Bytes make);
  // Waits until every queued write has been done.
  void wait_idle();

  // The sentence of the last write to `path` when it failed (save_problem_text);
  // none when it succeeded or none was made since forget_problem.
  std::optional<std::string> problem(const std::filesystem::path& path);
  void forget_problem(const std::filesystem::path& path);

 private:
  void run();
  void write(const std::filesystem::path& path, const Bytes& make);

  Writer writer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::filesystem::path, Bytes> queued_;
  std::map<std::filesystem::path, std::string> problems_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace store
