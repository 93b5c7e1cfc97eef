#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// The name of a write's temporary file without its random ending, made to
// fit a folder whose names hold at most `longest` bytes: temporary_path's
// name, the part before ".tmp" cut short (at a UTF-8 boundary) when the
// whole "NAME.tmp-XXXXXXXX" would not fit.
std::string temporary_stem(const std::filesystem::path& path, std::size_t longest);

// Writes `bytes` to a temporary file of its own beside `path` (the temporary
// stem with "-" and eight random letters and digits, made anew for each write
// so that two writers never share one, and locked with flock while it is
// written), flushes it to the storage device, renames it over `path` and
// syncs the folder, so that a reader of `path` sees the old or the new bytes,
// never a mixture. A failure leaves `path` as it was and removes the
// temporary file.
std::optional<IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files beside `path` that writes ended without
// renaming (a process killed while it saved): regular files named as
// write_atomic names them whose lock can be taken, so that no writer still at
// work loses its file. Nothing else is touched. Gives the names removed.
std::vector<std::filesystem::path> remove_leftover_temporaries(const std::filesystem::path& path);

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
// error, until a later write to that path succeeds; it is tried again after
// `retry_after` for as long as it fails and nothing newer is queued.
class Saver {
 public:
  // How one file is written: none on success, else why not. The default is
  // write_atomic.
  using Writer = std::function<std::optional<IoError>(const std::filesystem::path&, std::string_view)>;

  static constexpr std::chrono::milliseconds default_retry{3000};

  Saver();
  explicit Saver(Writer writer, std::chrono::milliseconds retry_after = default_retry);
  ~Saver();
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;

  // Makes the bytes to write; run on the saver's thread, so that a large
  // design is made into text off the caller's. Run once: a failed write's
  // retries write the bytes it made.
  using Bytes = std::function<std::string()>;

  // Queues the bytes for the path and returns at once.
  void save(std::filesystem::path path, std::string bytes);
  void save(std::filesystem::path path, Bytes make);
  // Waits until every queued write has been done (failed writes waiting for
  // their retry are not waited for).
  void wait_idle();
  // Tries the failed write of `path` again now, and waits until it and
  // every other queued write is done. Nothing when none failed.
  void retry_now(const std::filesystem::path& path);

  // The sentence of the last write to `path` when it failed (save_problem_text);
  // none when it succeeded or none was made since forget_problem.
  std::optional<std::string> problem(const std::filesystem::path& path);
  // True while a write of `path` is queued, under way, or failed and waiting
  // to be tried again.
  bool saving(const std::filesystem::path& path);
  // Also drops a failed write's retry.
  void forget_problem(const std::filesystem::path& path);

 private:
  void run();
  // Takes the first queued write and does it with the lock let go meanwhile.
  void write_next(std::unique_lock<std::mutex>& lock);
  // A write to do: the bytes' maker, and the bytes themselves once made. A
  // failed write keeps what it made, so its retries while the design stays
  // the same don't make the text again.
  struct Pending {
    Bytes make;
    std::shared_ptr<const std::string> made;
  };
  void write(const std::filesystem::path& path, const Pending& pending);

  struct Failed {
    Pending pending;
    std::chrono::steady_clock::time_point retry_at;
  };

  Writer writer_;
  std::chrono::milliseconds retry_after_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::filesystem::path, Pending> queued_;
  std::map<std::filesystem::path, Failed> failed_;
  std::map<std::filesystem::path, std::string> problems_;
  std::optional<std::filesystem::path> writing_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace store
