#pragma once

// The application runs once per data folder: two windows on one folder
// would save over each other's design and share one local bridge's files.
#include <filesystem>

namespace one_run {

enum class Hold {
  held,           // this process holds the folder until it ends
  elsewhere,      // another run of the application holds it
  notPossible,    // the lock could not be made (a folder we may not write)
};

// Takes the data folder's lock, making the folder and its lock file when
// they are missing; nothing else in the folder is touched. The lock is
// released when the process ends, however it ends, and is never inherited
// by the programs it starts.
Hold take(const std::filesystem::path& dataFolder);

// What a second run says before it ends.
inline constexpr const char* alreadyOpen = "Morv is already open on this computer.";

}  // namespace one_run
