// Runs each file of the given corpus folders, or the given files, once
// through a fuzz target's LLVMFuzzerTestOneInput, in name order: the test
// build's check that no seed input crashes or trips a sanitizer. Each name is
// written to standard error first, so a crash report follows its input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int at = 1; at < argc; ++at) {
    const std::filesystem::path given(argv[at]);
    if (!std::filesystem::is_directory(given)) {
      files.push_back(given);
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(given)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const auto files = inputs(argc, argv);
  // An emptied or misnamed corpus must not pass as a clean run.
  if (files.empty()) {
    std::fputs("no corpus files given\n", stderr);
    return 1;
  }
  for (const auto& path : files) {
    std::fputs((path.string() + "\n").c_str(), stderr);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fputs(("cannot read " + path.string() + "\n").c_str(), stderr);
      return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so a read past its end is caught.
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
