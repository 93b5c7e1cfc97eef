#include "app/system/one_run.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace one_run {

Hold take(const std::filesystem::path& dataFolder) {
  std::error_code error;
  std::filesystem::create_directories(dataFolder, error);
  // The descriptor stays open for the life of the process; a lock of the
  // open file (flock) goes with it, so a crash leaves nothing stale.
  const int descriptor = ::open((dataFolder / "morv.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return Hold::notPossible;
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int reason = errno;
    ::close(descriptor);
    return reason == EWOULDBLOCK ? Hold::elsewhere : Hold::notPossible;
  }
  return Hold::held;
}

}  // namespace one_run
