// The termios2 side of the serial port: <asm/termbits.h> clashes with
// <termios.h>, so nothing else lives in this file.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "bridge/serial.hpp"
#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

class TtyPort final : public SerialStream {
 public:
  TtyPort(std::string name, int fd, int wake) : name_(std::move(name)), fd_(fd), wake_(wake) {}
  ~TtyPort() override {
    Close();
    if (fd_ >= 0) ::close(fd_);
    ::close(wake_);
  }

  ReadResult Read(char* buffer, std::size_t size) override {
    std::optional<std::chrono::milliseconds> timeout;
    if (!enter(timeout)) return {0, "read " + name_ + ": port closed"};
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    ReadResult result;
    while (true) {
      int wait = -1;
      if (timeout) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        wait = static_cast<int>(left.count());
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        result.error = SystemError("poll", name_, errno);
        break;
      }
      if (fds[1].revents != 0) {
        result.error = "read " + name_ + ": port closed";
        break;
      }
      if (ready == 0) break;
      const ssize_t n = ::read(fd_, buffer, size);
      if (n > 0) {
        result.count = static_cast<std::size_t>(n);
        break;
      }
      if (n == 0) {
        result.error = "read " + name_ + ": end of file";
        break;
      }
      if (errno == EAGAIN || errno == EINTR) continue;
      result.error = SystemError("read", name_, errno);
      break;
    }
    leave();
    return result;
  }

  std::string Write(std::string_view bytes) override {
    std::optional<std::chrono::milliseconds> ignored;
    if (!enter(ignored)) return "write " + name_ + ": port closed";
    std::string problem;
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
          problem = SystemError("poll", name_, errno);
          break;
        }
        if (fds[1].revents != 0) {
          problem = "write " + name_ + ": port closed";
          break;
        }
        continue;
      }
      problem = SystemError("write", name_, n < 0 ? errno : EIO);
      break;
    }
    leave();
    return problem;
  }

  void SetReadTimeout(std::optional<std::chrono::milliseconds> timeout) override {
    std::lock_guard lock(mu_);
    timeout_ = timeout;
  }

  std::string Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return "";
    closed_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    return closeIfIdle();
  }

 private:
  // A read or write in progress keeps the descriptor, so a Close from
  // another thread can never hand its number to a file opened meanwhile.
  bool enter(std::optional<std::chrono::milliseconds>& timeout) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    ++users_;
    timeout = timeout_;
    return true;
  }

  void leave() {
    std::lock_guard lock(mu_);
    --users_;
    closeIfIdle();
  }

  std::string closeIfIdle() {
    if (!closed_ || users_ > 0 || fd_ < 0) return "";
    const int fd = fd_;
    fd_ = -1;
    // The exclusive flag belongs to the terminal, which outlives this
    // descriptor while something else holds it open (a pseudo-terminal's
    // other side).
    ::ioctl(fd, TIOCNXCL);
    if (::close(fd) != 0) return SystemError("close", name_, errno);
    return "";
  }

  const std::string name_;
  std::mutex mu_;
  int fd_;
  const int wake_;
  int users_ = 0;
  bool closed_ = false;
  std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace

OpenedPort OpenSerialPort(const std::string& name, int baud) {
  if (baud <= 0) return {nullptr, "open " + name + ": unsupported baud rate " + grbl::FormatInt(baud)};
  const std::string inUse = name + " is in use by another program";
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    // EBUSY: another program made the port exclusive.
    if (error_number == EBUSY) return {nullptr, inUse, true};
    if (error_number == EACCES || error_number == EPERM) return {nullptr, NoPermission(name), false, true};
    return {nullptr, SystemError("open", name, error_number)};
  }

  // Two programs on one port split GRBL's answers and reset each other's
  // jobs. The lock comes before any setting changes, so a port that another
  // program holds is left exactly as it was. TIOCEXCL keeps other programs
  // from opening the port at all, but not root; the lock holds for root too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(fd);
    if (error_number == EWOULDBLOCK) return {nullptr, inUse, true};
    return {nullptr, SystemError("lock", name, error_number)};
  }
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    const int error_number = errno;
    ::close(fd);
    return {nullptr, SystemError("open", name, error_number)};
  }
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  settings.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
  settings.c_ispeed = static_cast<speed_t>(baud);
  settings.c_ospeed = static_cast<speed_t>(baud);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &settings) != 0) {
    const int error_number = errno;
    ::close(fd);
    return {nullptr, "set up " + name + " at " + grbl::FormatInt(baud) + " baud: " +
                         SystemReason(error_number)};
  }

  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error_number = errno;
    ::close(fd);
    return {nullptr, SystemError("open", name, error_number)};
  }
  return {std::make_unique<TtyPort>(name, fd, wake), ""};
}

}  // namespace bridge
