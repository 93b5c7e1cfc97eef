#pragma once

#include <filesystem>
#include <cstddef>
#include <optional>
#include <string>

#include "app/base/json.hpp"

// The application's own JSON files (preferences, laser profiles, material
// presets): read whole, written whole through a temporary file and a rename,
// and never lost silently.
namespace json_file {

// `notRegular`: a folder, FIFO, device or socket at the path (or a link to
// one, or a link loop); it is never read, renamed or replaced.
enum class Found { missing, unreadable, notRegular, read };

// The most any of these files is read: far above real use, and a file that
// grows without end (a link to /dev/zero) stops here.
inline constexpr std::size_t readLimit = 1 << 20;

struct Reading {
  Found found = Found::missing;
  Json value;  // the parsed file when `found` is read
};

struct Text {
  Found found = Found::missing;
  std::string bytes;  // the file's bytes when `found` is read
};

// Reads a regular file of at most `limit` bytes, never waiting for a writer
// (a FIFO) and never opening a device; a larger one is `unreadable`.
Text readText(const std::filesystem::path& file, std::size_t limit);

// Reads and parses the whole file, a regular file of at most readLimit bytes
// only, without ever waiting for a writer (a FIFO). A regular file that
// cannot be read, is larger or cannot be parsed is `unreadable`.
Reading read(const std::filesystem::path& file);

// The file's name with ".unreadable-YYYYMMDD-HHMMSS" (local time) added,
// beside it; a number follows when that name is taken.
std::filesystem::path asideName(const std::filesystem::path& file);

// Renames the file aside (asideName); an empty sentence on success.
// `keptAs`, when given, gets the name it now has.
std::string renameAside(const std::filesystem::path& file, std::filesystem::path* keptAs = nullptr);

// Encodes with two-space indentation, each member on a line of its own.
// Non-finite numbers are written finite (NaN as 0, infinities as the largest
// double), so the file stays readable. Throws Json::exception for text that
// is not UTF-8.
std::string encode(const Json& value);

// The name of a write's temporary file beside `file` without its random
// ending, fitted to a folder whose names hold at most `longest` bytes: the
// engine's own form (".NAME.morv-save", a long name cut short at a UTF-8
// boundary and ended by "~" and eight hexadecimal digits of the whole name),
// so that the engine's clean-up of a design's leftovers takes these too and
// nothing of the user's. With "-" and eight random letters and digits added,
// it never exceeds `longest`.
std::string temporaryStem(const std::filesystem::path& file, std::size_t longest);

// Replaces the file's content with `text` atomically: a temporary file in the
// same folder (temporaryStem, locked while it is written so that a clean-up
// leaves it be; unlocked where the folder keeps no locks), flushed to the
// disk, then renamed over it. The file keeps its permissions. Something at
// the path that is no regular file is not replaced. Every name the folder
// takes can be written. Returns a sentence naming the file on failure, else
// empty.
std::string writeAtomically(const std::filesystem::path& file, const std::string& text);

// Writes all of `text` to the open descriptor, again after interruptions;
// false on a failure (errno tells which).
bool writeAll(int descriptor, const std::string& text);

// The end of an atomic write: writes all of `text` to `descriptor` (open on
// `temporary`), gives the file `mode` when one is set, flushes it to the
// disk, renames it over `file` and closes it. The descriptor is closed either
// way and, on a failure, the temporary file removed. Returns 0 on success,
// else the errno value of the step that failed.
int replaceWithTemporary(int descriptor, const std::filesystem::path& temporary, const std::filesystem::path& file,
                         const std::string& text, std::optional<std::filesystem::perms> mode = std::nullopt);

// encode + writeAtomically, with an encoding failure as a sentence too.
std::string write(const std::filesystem::path& file, const Json& value);

}  // namespace json_file
