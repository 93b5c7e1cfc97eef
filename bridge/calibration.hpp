#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/api.hpp"
#include "bridge/files.hpp"

namespace bridge {

// The most bytes a line-up PUT may carry.
inline constexpr std::size_t calibrationBodyLimit = 65'536;

// Why a line-up couldn't be stored or forgotten: the system's error number
// for a failed file operation, 0 when the document itself was refused.
using CalibrationError = FileError;

// Checks a camera line-up document: a JSON object with "homography", a list
// of exactly 9 numbers, and "width" and "height", whole numbers above 0; no
// other key is read. Answers the refusal's sentence, or none.
std::optional<std::string> ValidCalibration(std::string_view document);

// The camera's line-up, shared by every device that uses this bridge: held in
// memory and in "camera-calibration.json" beside the settings file. The
// document is returned as it is stored and never interpreted beyond the check.
class CalibrationStore {
 public:
  // `settingsFile` names the settings file; empty keeps the line-up in memory
  // only. A file there that fails the check is ignored until replaced.
  explicit CalibrationStore(const std::filesystem::path& settingsFile);

  // The stored document, or none.
  std::optional<std::string> Get() const;
  // Checks the document, then stores it compacted (white space between its
  // tokens removed) with one line feed after it. On failure nothing changes.
  std::optional<CalibrationError> Put(std::string_view document);
  // Forgets the line-up; nothing stored is no failure.
  std::optional<CalibrationError> Delete();

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  std::optional<std::string> data_;
};

// Registers GET, PUT and DELETE "/api/camera/calibration" over the store,
// which must outlive the router.
void CalibrationRoutes(Router& router, CalibrationStore& store);

}  // namespace bridge
