#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Picture files made by Debian's tools (ImageMagick, cjpeg, cwebp, exiftool,
// Pillow) through tests/picture_fixtures.py, in a folder of their own.
namespace picture_files {

inline std::vector<std::uint8_t> read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a program with arguments, no shell; true when it exits with 0.
inline bool run(const std::vector<std::string>& command) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fixtures made in a fresh folder, removed with the object.
class Folder {
 public:
  Folder() {
    path_ = std::filesystem::temp_directory_path() /
            ("morv-pictures-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    made_ = run({MORV_DEBIAN_PYTHON, MORV_PICTURE_FIXTURES, path_.string()});
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::uint8_t> file(const std::string& name) const { return read(path_ / name); }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace picture_files
