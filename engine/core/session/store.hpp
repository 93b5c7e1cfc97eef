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
#include <set>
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

// The name of a write's temporary file without its random ending, made to
// fit a folder whose names hold at most `longest` bytes: a dot, the design's
// name and ".morv-save" (".current.morv.morv-save"), a mark no user's file
// carries, so that a clean-up never takes a file of the user's for one of
// ours. A name too long to fit is cut short at a UTF-8 boundary and ends in
// "~" and eight hexadecimal digits of the whole name, so that two long names
// alike at their start keep temporaries of their own.
std::string temporary_stem(const std::filesystem::path& path, std::size_t longest);

// Writes `bytes` to a temporary file of its own beside `path` (the temporary
// stem with "-" and eight random letters and digits, made anew for each write
// so that two writers never share one, and locked with flock while it is
// written), flushes it to the storage device, renames it over `path` and
// syncs the folder, so that a reader of `path` sees the old or the new bytes,
// never a mixture. A failure leaves `path` as it was and removes the
// temporary file. A folder without locks (ENOLCK, EOPNOTSUPP, EINVAL) is
// written unlocked: the lock only keeps a clean-up away, and a clean-up that
// removes the file meanwhile fails this write alone.
std::optional<IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same with the lock call handed in (flock(fd, LOCK_EX) by default):
// 0 or -1 with errno set.
using LockCall = std::function<int(int fd)>;
std::optional<IoError> write_atomic_with(const std::filesystem::path& path, std::string_view bytes, const LockCall& lock);

// Removes the temporary files beside `path` that writes ended without
// renaming (a process killed while it saved): regular files named as
// write_atomic names them for this path whose lock can be taken, so that no
// writer still at work loses its file. Nothing else is touched, another
// design's temporaries included. Gives the names removed.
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
// `retry_after` for as long as it fails and nothing newer is queued. On
// destruction a failed write waiting for its retry is tried once more (the
// process is ending: nothing would try it later), and one line on standard
// error says whether it went through; not when retry_now has just tried it
// and failed, the user having been told so.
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

  // While held (a command of the engine's door under way), no write begins:
  // making a large design's text beside the command would slow the command
  // itself. A write under way goes on; wait_idle and retry_now go ahead of
  // any hold. Holds nest.
  void hold();
  void release();
  class Held {
   public:
    explicit Held(Saver& saver) : saver_(saver) { saver_.hold(); }
    ~Held() { saver_.release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    Saver& saver_;
  };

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
  void wait_until_idle(std::unique_lock<std::mutex>& lock);

  struct Failed {
    Pending pending;
    std::chrono::steady_clock::time_point retry_at;
    bool just_retried = false;  // retry_now's try failed; no later try since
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
  // The write retry_now asked for, and the last tries made on destruction.
  std::optional<std::filesystem::path> retrying_;
  std::set<std::filesystem::path> last_tries_;
  int holds_ = 0;
  int waiters_ = 0;  // callers of wait_idle and retry_now waiting
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace store
