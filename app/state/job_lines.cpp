/*
 * Stores G-code lines back to back in one byte array and finds each again from its start offset.
 * Both constructors, assign and toVector build on append and operator[], so these two alone define
 * the layout. The text and the offsets must grow and be cleared together.
 */
#include "app/state/job_lines.hpp"

#include <limits>
#include <stdexcept>

JobLines::JobLines(const std::vector<std::string>& lines) {
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size() + 1;
  reserve(bytes, lines.size());
  for (const std::string& line : lines) append(line);
}

JobLines::JobLines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) append(line);
}

void JobLines::append(std::string_view line) {
  const auto start = static_cast<std::size_t>(text_.size());
  // Checked before either member changes, so a refused line leaves the job as it was. The 1 counts
  // the line feed.
  if (start + line.size() + 1 > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("A job's G-code can't be larger than 4 GB.");
  }
  starts_.push_back(static_cast<std::uint32_t>(start));
  text_.append(line.data(), static_cast<qsizetype>(line.size()));
  text_.append('\n');
}

void JobLines::reserve(std::size_t textBytes, std::size_t lineCount) {
  text_.reserve(static_cast<qsizetype>(textBytes));
  starts_.reserve(lineCount);
}

void JobLines::assign(std::size_t count, std::string_view line) {
  clear();
  reserve(count * (line.size() + 1), count);
  for (std::size_t i = 0; i < count; ++i) append(line);
}

void JobLines::clear() {
  text_.clear();
  starts_.clear();
}

std::string_view JobLines::operator[](std::size_t index) const {
  const std::size_t start = starts_[index];
  // The next line's start ends this one, and the text's end closes the last. With "G0" and "M5"
  // the text is 6 bytes and the starts are 0 and 3, so index 1 gives 6 - 3 - 1 = 2 characters. The
  // index must be below size().
  const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : static_cast<std::size_t>(text_.size());
  return {text_.constData() + start, end - start - 1};  // without its line feed
}

std::vector<std::string> JobLines::toVector() const {
  std::vector<std::string> lines;
  lines.reserve(size());
  for (std::string_view line : *this) lines.emplace_back(line);
  return lines;
}

bool operator==(const JobLines& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
