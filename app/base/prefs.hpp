#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.hpp"

// The application's preferences: one JSON object in "settings.json", read
// once and rewritten whole after every change, members in the order keys
// were first stored or read. The store has no defaults: every reader applies
// its own to an absent value.
class Prefs {
 public:
  // Reads the file now. A missing, unreadable or malformed file gives an
  // empty store; an unreadable one is renamed aside before the first write
  // replaces it.
  explicit Prefs(std::filesystem::path file);

  // The stored value, or null when absent.
  Json get(std::string_view key) const;
  // Typed reads: absent, or stored with another type, gives nothing, so the
  // reader's default applies.
  std::optional<double> number(std::string_view key) const;
  std::optional<bool> truth(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;

  // Stores the value (null removes the key) and rewrites the file. The value
  // stays in memory whatever happens to the write; the answer is the write's
  // failure as a sentence, empty when it was saved.
  std::string set(std::string_view key, Json value);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  Json values_ = Json::object();
  bool unreadable_ = false;  // the file there is kept aside before it is replaced
};
