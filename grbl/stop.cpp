#include "grbl/stop.hpp"

#include <algorithm>
#include <optional>

#include "grbl/words.hpp"

namespace grbl {

namespace {

constexpr std::chrono::milliseconds longestRestWait{5000};

std::optional<double> positive(const std::map<int, std::string>& settings, int key) {
  const auto found = settings.find(key);
  if (found == settings.end()) return std::nullopt;
  const std::optional<double> value = ParseNumber(found->second);
  if (!value || !(*value > 0)) return std::nullopt;
  return value;
}

}  // namespace

std::chrono::milliseconds RestWait(const std::map<int, std::string>& settings, std::chrono::milliseconds laserOff) {
  const auto laser = settings.find(32);
  if (laser == settings.end() || laser->second != "1") return std::min(laserOff, longestRestWait);
  const auto rateX = positive(settings, 110), rateY = positive(settings, 111);
  const auto accelX = positive(settings, 120), accelY = positive(settings, 121);
  if ((!rateX && !rateY) || (!accelX && !accelY)) return longestRestWait;
  const double rate = std::max(rateX.value_or(0), rateY.value_or(0)) / 60;  // mm/s
  const double acceleration = std::min(accelX.value_or(*accelY), accelY.value_or(*accelX));
  const double seconds = rate / acceleration + 1;
  if (!(seconds < 5)) return longestRestWait;
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
}

void ReportCounter::Wrote(std::string_view bytes) {
  asked_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '?'));
}

}  // namespace grbl
