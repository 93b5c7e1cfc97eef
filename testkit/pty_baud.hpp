#pragma once

namespace testkit {

// The output rate a terminal is set to (termios2, so any rate), or -1.
int TerminalBaud(int fd);

}  // namespace testkit
