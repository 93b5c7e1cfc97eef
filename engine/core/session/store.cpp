#include "core/session/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>


namespace store {

namespace {

std::string decimal(long long value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

IoError os_error(int code) { return {os_error_text(code), code}; }

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor on: no longer closed here.
  void release() { fd_ = -1; }
  // Closes now and reports what close said.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Makes the rename itself durable: a crash right after a save must not bring
// back the old design.
std::optional<IoError> sync_folder(const std::filesystem::path& path) {
  Descriptor fd(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  if (::fsync(fd.get()) != 0) return os_error(errno);
  return std::nullopt;
}

void two_digits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + decimal(code) + ")";
}

namespace {

// A folder or anything else that is not a regular file is refused.
std::optional<IoError> not_regular(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return IoError{"not a regular file", 0};
  return std::nullopt;
}

}  // namespace

ReadResult read_file(const std::filesystem::path& path, std::uint64_t cap) {
  // Looked at before it is opened: opening a device can act on it (a serial
  // port resets the controller behind it).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {std::nullopt, os_error(errno)};
  if (auto refused = not_regular(info)) return {std::nullopt, std::move(*refused)};
  // O_NONBLOCK: should the path have become a FIFO since, opening it must not
  // wait for a writer; it is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return {std::nullopt, os_error(errno)};
  if (::fstat(fd.get(), &info) != 0) return {std::nullopt, os_error(errno)};
  if (auto refused = not_regular(info)) return {std::nullopt, std::move(*refused)};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string too_large = "the file is larger than " + decimal(static_cast<long long>(cap)) + " bytes";
  if (size > cap) return {std::nullopt, {too_large, 0}, true};

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // Usually the whole file by now: the end is looked for in a small
      // buffer, so that a large file is not copied to grow room it never needs.
      std::uint8_t more[4096];
      const ssize_t got = ::read(fd.get(), more, sizeof more);
      if (got < 0) {
        if (errno == EINTR) continue;
        return {std::nullopt, os_error(errno)};
      }
      if (got == 0) break;
      // A file that grows while it is read is read up to the cap, not beyond.
      if (filled + static_cast<std::size_t>(got) > cap) return {std::nullopt, {too_large, 0}, true};
      bytes.insert(bytes.end(), more, more + got);
      filled = bytes.size();
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, filled + 65536)));
      continue;
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, os_error(errno)};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return {std::move(bytes), {}};
}

namespace {

// A mark no file of the user's carries: a clean-up takes only what has it.
constexpr std::string_view temporary_mark = ".morv-save";
constexpr std::string_view random_symbols = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t random_length = 8;

// The most bytes a name in the folder may hold; the usual 255 when the
// system can't say.
std::size_t longest_name(const std::filesystem::path& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : 255;
}

// A name beside `path` that no other writer uses: the temporary stem with
// eight random letters and digits after a dash.
std::filesystem::path unique_temporary(const std::filesystem::path& path, const std::string& stem) {
  thread_local std::mt19937_64 random(std::random_device{}());
  std::string name = stem + "-";
  for (std::size_t i = 0; i < random_length; ++i) name += random_symbols[random() % random_symbols.size()];
  return folder_of(path) / name;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A folder whose file system keeps no locks (NFS without a lock manager, some
// FUSE folders): the write goes on without one.
bool no_locks_here(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

int lock_exclusive(int fd) { return ::flock(fd, LOCK_EX); }

// Eight hexadecimal digits of `text` (FNV-1a), to tell long names apart once cut.
std::string short_hash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = digits[hash & 0xF];
  return out;
}

// Creates and locks a temporary file of its own beside `path`: O_EXCL, so
// that another process saving the same design never writes into it or
// renames it away; the lock, so that a clean-up of leftovers leaves it be.
// 0666 as any new file, the umask applying.
int create_temporary(const std::filesystem::path& path, std::filesystem::path& temporary, const LockCall& lock) {
  const std::string stem = temporary_stem(path, longest_name(folder_of(path)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = unique_temporary(path, stem);
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (lock(fd.get()) != 0 && !no_locks_here(errno)) {
      const int error = errno;
      ::unlink(temporary.c_str());
      errno = error;
      return -1;
    }
    // A clean-up may have taken the lock first, between the open and the
    // lock, and removed the name: then it is not ours to rename.
    struct stat opened {}, named {};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 && same_file(opened, named)) {
      const int kept = fd.get();
      fd.release();
      return kept;
    }
  }
  errno = EEXIST;
  return -1;
}

std::optional<IoError> write_whole(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    written += static_cast<std::size_t>(wrote);
  }
  return std::nullopt;
}

// A name write_atomic gives its temporaries beside a design whose stem is `stem`.
bool temporary_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + 1 + random_length || !name.starts_with(stem) || name[stem.size()] != '-') {
    return false;
  }
  return name.substr(stem.size() + 1).find_first_not_of(random_symbols) == std::string_view::npos;
}

}  // namespace

std::string temporary_stem(const std::filesystem::path& path, std::size_t longest) {
  const std::string name = path.filename().string();
  // "." + name + mark + "-" + the random ending.
  const std::size_t overhead = 1 + temporary_mark.size() + 1 + random_length;
  constexpr std::size_t hash_length = 1 + 8;  // "~" and the digits
  const std::size_t room = longest > overhead + hash_length + 1 ? longest - overhead : hash_length + 1;
  if (name.size() <= room) return "." + name + std::string(temporary_mark);
  std::size_t cut = room - hash_length;
  // Not inside a UTF-8 sequence: the byte cut off first must start one.
  while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "." + name.substr(0, cut) + "~" + short_hash(name) + std::string(temporary_mark);
}

std::optional<IoError> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_atomic_with(path, bytes, lock_exclusive);
}

std::optional<IoError> write_atomic_with(const std::filesystem::path& path, std::string_view bytes,
                                         const LockCall& lock) {
  std::filesystem::path temporary;
  Descriptor fd(create_temporary(path, temporary, lock));
  if (fd.get() < 0) return os_error(errno);
  // Every name is new, so one left behind would never be written again.
  // Removed while still locked, so no clean-up can mistake it for a leftover.
  const auto failed = [&](IoError error) {
    ::unlink(temporary.c_str());
    return error;
  };
  if (auto error = write_whole(fd.get(), bytes)) return failed(std::move(*error));
  if (::fsync(fd.get()) != 0) return failed(os_error(errno));
  // Renamed while locked; the bytes are on the device already, so what the
  // close says afterwards changes nothing about the file.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(os_error(errno));
  fd.close();
  return sync_folder(path);
}

std::vector<std::filesystem::path> remove_leftover_temporaries(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> removed;
  const std::filesystem::path folder = folder_of(path);
  const std::string stem = temporary_stem(path, longest_name(folder));
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::filesystem::path candidate = entries->path();
    if (!temporary_name(candidate.filename().string(), stem)) continue;
    struct stat named {};
    if (::lstat(candidate.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) continue;
    Descriptor fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat opened {};
    // A writer at work holds its lock; the name must still be the file locked.
    if (::fstat(fd.get(), &opened) != 0 || !same_file(opened, named)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::lstat(candidate.c_str(), &named) != 0 || !same_file(opened, named)) continue;
    if (::unlink(candidate.c_str()) == 0) removed.push_back(candidate);
  }
  return removed;
}

std::filesystem::path aside_path(const std::filesystem::path& path, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  std::string suffix = ".unreadable-";
  suffix += decimal(local.tm_year + 1900);
  two_digits(suffix, local.tm_mon + 1);
  two_digits(suffix, local.tm_mday);
  suffix += '-';
  two_digits(suffix, local.tm_hour);
  two_digits(suffix, local.tm_min);
  two_digits(suffix, local.tm_sec);
  std::filesystem::path aside = path;
  aside += suffix;
  return aside;
}

MovedAside move_aside(const std::filesystem::path& path) {
  const std::filesystem::path base = aside_path(path, std::time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path to = base;
    if (attempt > 0) {
      to += '-';
      to += decimal(attempt);
    }
    // RENAME_NOREPLACE: a file moved aside earlier in the same second stays.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {std::move(to), {}};
    }
    if (errno != EEXIST) return {std::nullopt, os_error(errno)};
  }
  return {std::nullopt, os_error(EEXIST)};
}

std::string save_problem_text(const std::filesystem::path& path, std::string_view reason) {
  return "Morv couldn't save the design to " + path.string() + ": " + std::string(reason) +
         ". Changes since then aren't saved.";
}

Saver::Saver() : Saver(write_atomic) {}

Saver::Saver(Writer writer, std::chrono::milliseconds retry_after)
    : writer_(std::move(writer)), retry_after_(retry_after) {}

Saver::~Saver() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (auto& [path, failed] : failed_) {
      if (failed.just_retried) continue;
      last_tries_.insert(path);
      queued_.emplace(path, std::move(failed.pending));
    }
    failed_.clear();
    // Without a thread the last tries are made here.
    if (!thread_.joinable()) {
      while (!queued_.empty()) write_next(lock);
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Saver::save(std::filesystem::path path, std::string bytes) {
  save(std::move(path), Bytes([bytes = std::move(bytes)] { return bytes; }));
}

void Saver::save(std::filesystem::path path, Bytes make) {
  std::unique_lock lock(mutex_);
  failed_.erase(path);  // the newer design replaces the one waiting to be tried again
  if (retrying_ == path) retrying_.reset();
  queued_.insert_or_assign(std::move(path), Pending{std::move(make), nullptr});
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: write on this thread rather than not at all.
      while (!queued_.empty()) write_next(lock);
      idle_.notify_all();
      return;
    }
  }
  wake_.notify_one();
}

void Saver::write_next(std::unique_lock<std::mutex>& lock) {
  auto next = queued_.extract(queued_.begin());
  writing_ = next.key();
  lock.unlock();
  write(next.key(), next.mapped());
  lock.lock();
  writing_.reset();
}

void Saver::write(const std::filesystem::path& path, const Pending& pending) {
  bool last_try = false, retried = false;
  {
    std::lock_guard lock(mutex_);
    last_try = last_tries_.erase(path) > 0;
    retried = retrying_ == path;
    if (retried) retrying_.reset();
  }
  std::optional<std::string> problem;
  std::shared_ptr<const std::string> bytes = pending.made;
  try {
    if (!bytes) bytes = std::make_shared<const std::string>(pending.make());
    if (const auto error = writer_(path, *bytes)) problem = save_problem_text(path, error->message);
  } catch (const std::exception& failure) {
    // A save thread must not end the process; it is tried again.
    problem = save_problem_text(path, failure.what());
  }
  // The text, made in one piece of its estimated size, goes back to the
  // system as it is freed. No malloc_trim: it would hand back the free pages
  // of every thread's arena too, and the next command, on the caller's
  // thread, would fault them all in again.
  if (!problem) bytes.reset();
  if (problem) {
    std::fputs((*problem + "\n").c_str(), stderr);
  } else if (last_try) {
    std::fputs(("Morv saved the design to " + path.string() + " as it ended.\n").c_str(), stderr);
  }
  std::lock_guard lock(mutex_);
  if (problem) {
    problems_.insert_or_assign(path, std::move(*problem));
    // Only when nothing newer came meanwhile: that one is written instead.
    if (!queued_.contains(path) && !stopping_) {
      failed_.insert_or_assign(path, Failed{Pending{pending.make, std::move(bytes)},
                                            std::chrono::steady_clock::now() + retry_after_, retried});
    }
  } else {
    problems_.erase(path);
    failed_.erase(path);
  }
}

std::optional<std::string> Saver::problem(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  const auto found = problems_.find(path);
  if (found == problems_.end()) return std::nullopt;
  return found->second;
}

bool Saver::saving(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  return queued_.contains(path) || failed_.contains(path) || writing_ == path;
}

void Saver::forget_problem(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  problems_.erase(path);
  failed_.erase(path);
}

void Saver::hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

void Saver::release() {
  {
    std::lock_guard lock(mutex_);
    --holds_;
  }
  wake_.notify_all();
}

void Saver::wait_until_idle(std::unique_lock<std::mutex>& lock) {
  // Waited for, the writes go ahead of any hold.
  ++waiters_;
  wake_.notify_all();
  idle_.wait(lock, [this] { return queued_.empty() && !writing_; });
  --waiters_;
}

void Saver::wait_idle() {
  std::unique_lock lock(mutex_);
  wait_until_idle(lock);
}

void Saver::retry_now(const std::filesystem::path& path) {
  std::unique_lock lock(mutex_);
  if (auto failed = failed_.extract(path)) {
    queued_.emplace(path, std::move(failed.mapped().pending));
    retrying_ = path;
    if (thread_.joinable()) {
      wake_.notify_one();
    } else {
      // Only a write made on the caller's thread, for want of one, fails
      // without a thread to try it again.
      while (!queued_.empty()) write_next(lock);
    }
  }
  wait_until_idle(lock);
}

void Saver::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queued_.empty() && !stopping_) {
      // Failed writes whose time has come go back into the queue.
      const auto now = std::chrono::steady_clock::now();
      auto next_retry = std::chrono::steady_clock::time_point::max();
      for (auto failed = failed_.begin(); failed != failed_.end();) {
        if (failed->second.retry_at <= now) {
          queued_.emplace(failed->first, std::move(failed->second.pending));
          failed = failed_.erase(failed);
        } else {
          next_retry = std::min(next_retry, failed->second.retry_at);
          ++failed;
        }
      }
      if (queued_.empty()) {
        if (next_retry == std::chrono::steady_clock::time_point::max()) {
          wake_.wait(lock);
        } else {
          wake_.wait_until(lock, next_retry);
        }
        continue;
      }
    }
    if (queued_.empty()) return;  // stopping, and every queued write done
    if (holds_ > 0 && waiters_ == 0 && !stopping_) {
      wake_.wait(lock);
      continue;
    }
    write_next(lock);
    if (queued_.empty()) idle_.notify_all();
  }
}

}  // namespace store
