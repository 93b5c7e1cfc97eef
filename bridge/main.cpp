#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Ends without running destructors: the link loop may still hold the laser.
  std::_Exit(bridge::RunBridge(arguments));
}
