#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/burn/job.hpp"

// What reading jobs and writing frames share; not for other modules.
namespace job::internal {

// A cleaned line and what the checks need to know of it.
struct CleanLine {
  std::string_view text;    // views into the line, or the buffer when cleaning changed it
  unsigned char flags = 0;  // the checks' flags of its bytes, or-ed together
  bool ascii = true;
};

// `clean` into `buffer`, which is reused from line to line; false when
// nothing is left. (Not an optional: a small struct stored field by field and
// read back whole would stall every line.)
bool clean_line(std::string_view line, std::string& buffer, CleanLine& cleaned);

// Why a cleaned line cannot go to the laser, if it cannot: longer than
// `limit` characters, a control byte, or a number that is not finite.
std::optional<JobError> refusal(const CleanLine& line, std::size_t raw_line, std::size_t limit);

}  // namespace job::internal
