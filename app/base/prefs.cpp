/*
 * Keeps the settings as one JSON object in memory and writes all of it to disk on each set. The
 * constructor loads the file once and reads are answered from memory, so a change made to the file
 * elsewhere goes unseen and is overwritten by the next set.
 */
#include "app/base/prefs.hpp"

#include "app/base/json_file.hpp"

Prefs::Prefs(std::filesystem::path file) : file_(std::move(file)) {
  json_file::Reading reading = json_file::read(file_);
  // Valid JSON that isn't an object, say [1, 2], is not used and is kept aside like a malformed
  // file.
  if (reading.found == json_file::Found::read && reading.value.is_object()) {
    values_ = std::move(reading.value);
  } else {
    // Only a regular file is kept aside; anything else is left where it is.
    unreadable_ = reading.found == json_file::Found::unreadable || reading.found == json_file::Found::read;
  }
}

Json Prefs::get(std::string_view key) const {
  const auto found = values_.find(key);
  return found == values_.end() ? Json() : *found;
}

std::optional<double> Prefs::number(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<bool> Prefs::truth(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::string> Prefs::text(std::string_view key) const {
  const auto found = values_.find(key);
  if (found == values_.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string Prefs::set(std::string_view key, Json value) {
  if (value.is_null()) {
    values_.erase(std::string(key));
  } else {
    values_[std::string(key)] = std::move(value);
  }
  if (unreadable_) {
    // The flag is cleared only after the rename succeeds, so a failed rename blocks the write and
    // the next set tries again.
    if (std::string problem = json_file::renameAside(file_); !problem.empty()) return problem;
    unreadable_ = false;
  }
  return json_file::write(file_, values_);
}
