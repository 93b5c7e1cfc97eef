// <asm/termbits.h> clashes with <termios.h>, so it has a file of its own.
#include "testkit/pty_baud.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace testkit {

int TerminalBaud(int fd) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return -1;
  return static_cast<int>(settings.c_ospeed);
}

}  // namespace testkit
