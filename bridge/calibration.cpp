#include "bridge/calibration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "bridge/files.hpp"
#include "bridge/text.hpp"

namespace bridge {

namespace {

constexpr std::string_view fileName = "camera-calibration.json";
// Far above any line-up the routes store (at most 64 KiB).
constexpr std::size_t storedFileLimit = 1024 * 1024;
constexpr std::string_view refusalPrefix = "that isn't a camera line-up: ";

using Json = nlohmann::ordered_json;

// The value of a key matched exactly, else of the last key that matches
// without regard to case; null when absent.
const Json& member(const Json& object, std::string_view key) {
  static const Json absent;
  if (const auto exact = object.find(std::string(key)); exact != object.end()) return *exact;
  const Json* found = &absent;
  for (const auto& [name, value] : object.items()) {
    if (EqualNoCase(name, key)) found = &value;
  }
  return *found;
}

// The decoder's text, without the library's bracketed error code.
std::string decoderText(const std::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text.front() == '[') {
    if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// A whole number field, 0 when absent; none when the field isn't whole.
std::optional<std::int64_t> wholeNumber(const Json& value) {
  if (value.is_null()) return 0;
  if (value.is_number_unsigned()) {
    // Above the signed range is still a number above 0.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The JSON text with the white space between its tokens removed; the tokens
// themselves stay exactly as written. Only for text that parsed as JSON.
std::string compact(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
      inString = c == '"';
    }
  }
  return out;
}

CalibrationError failure(std::string_view operation, const std::filesystem::path& path) {
  const int code = errno;
  return CalibrationError{code, std::string(operation) + " " + path.string() + ": " + SystemReason(code)};
}

}  // namespace

std::optional<std::string> ValidCalibration(std::string_view document) {
  constexpr std::string_view needs =
      "that isn't a camera line-up: it needs a homography of 9 numbers, a width and a height";
  // The parser would skip a byte order mark that the stored copy would keep.
  if (document.starts_with("\xEF\xBB\xBF")) {
    return std::string(refusalPrefix) + "it starts with a byte order mark";
  }
  Json json;
  try {
    json = Json::parse(document);
  } catch (const Json::exception& error) {
    return std::string(refusalPrefix) + decoderText(error);
  }
  if (json.is_null()) return std::string(needs);
  if (!json.is_object()) return std::string(refusalPrefix) + "it must be a JSON object";

  const Json& homography = member(json, "homography");
  std::size_t numbers = 0;
  if (!homography.is_null()) {
    if (!homography.is_array()) return std::string(refusalPrefix) + "\"homography\" must be a list of numbers";
    for (const Json& number : homography) {
      if (!number.is_number() || !std::isfinite(number.get<double>())) {
        return std::string(refusalPrefix) + "\"homography\" must be a list of numbers";
      }
    }
    numbers = homography.size();
  }
  std::int64_t sides[2] = {0, 0};
  const char* keys[2] = {"width", "height"};
  for (int i = 0; i < 2; ++i) {
    const auto side = wholeNumber(member(json, keys[i]));
    if (!side) return std::string(refusalPrefix) + "\"" + keys[i] + "\" must be a whole number";
    sides[i] = *side;
  }
  if (numbers != 9 || sides[0] <= 0 || sides[1] <= 0) return std::string(needs);
  return std::nullopt;
}

CalibrationStore::CalibrationStore(const std::filesystem::path& settingsFile) {
  if (settingsFile.empty()) return;
  path_ = settingsFile.parent_path() / fileName;
  // Read as the settings file is: a FIFO here would otherwise hold start-up.
  ReadFileResult read = ReadRegularFile(path_.string(), storedFileLimit);
  if (!read.error && !ValidCalibration(read.bytes)) data_ = std::move(read.bytes);
}

std::optional<std::string> CalibrationStore::Get() const {
  std::lock_guard lock(mutex_);
  return data_;
}

std::optional<CalibrationError> CalibrationStore::Put(std::string_view document) {
  if (auto refusal = ValidCalibration(document)) return CalibrationError{0, std::move(*refusal)};
  std::string stored = compact(document) + "\n";
  std::lock_guard lock(mutex_);
  if (!path_.empty()) {
    if (auto failed = ReplaceFile(path_.string(), stored, ".tmp-", "", 0644)) return failed;
  }
  data_ = std::move(stored);
  return std::nullopt;
}

std::optional<CalibrationError> CalibrationStore::Delete() {
  std::lock_guard lock(mutex_);
  if (!path_.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT) return failure("remove", path_);
  data_.reset();
  return std::nullopt;
}

void CalibrationRoutes(Router& router, CalibrationStore& store) {
  router.Get("/api/camera/calibration", [&store](Request&) {
    if (auto stored = store.Get()) return JSONBytes(200, std::move(*stored));
    return ErrorReply(404, "the camera hasn't been lined up on this bridge");
  });
  router.Put(
      "/api/camera/calibration",
      [&store](Request& request) {
        const Body& body = request.ReadBody();
        if (body.outcome != Body::Outcome::Whole) return ErrorReply(413, "that line-up is too large");
        if (auto failed = store.Put(body.bytes)) {
          // Only a file the bridge may not write, or a folder that's gone, is
          // the bridge's fault; the rest are answered as the request's.
          const int code = failed->code;
          if (code == EACCES || code == EPERM || code == ENOENT) {
            return ErrorReply(500, "the bridge couldn't save the line-up: " + failed->text);
          }
          return ErrorReply(400, failed->text);
        }
        return JSONBytes(200, store.Get().value_or(""));
      },
      calibrationBodyLimit);
  router.Delete("/api/camera/calibration", [&store](Request&) {
    if (auto failed = store.Delete()) {
      return ErrorReply(500, "the bridge couldn't forget the line-up: " + failed->text);
    }
    return Reply{.status = 204};
  });
}

}  // namespace bridge
