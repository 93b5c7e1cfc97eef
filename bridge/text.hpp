#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// The bridge's text conventions: numbers, quoted texts, times and log lines.
namespace bridge {

using TimePoint = std::chrono::system_clock::time_point;

// Shortest decimal text that reads back as the same value, as the bridge's
// JSON writes numbers: whole values without a fraction, an exponent only below
// 1e-6 or from 1e21 on ("1e-7", "1e+21"). Non-finite values are written 0 so
// no file or reply becomes unreadable.
std::string FormatNumber(double value);

// The shortest form of a number in log lines (%g): like FormatNumber, but with
// an exponent from 1e6 on and below 1e-4 ("1e+06", "1e-05").
std::string FormatG(double value);

// A text in double quotes as log lines show it (%q): backslash escapes for
// quotes, backslashes and control characters, \xNN for bytes that are not
// UTF-8, \uNNNN for C1 controls and the bidirectional controls (U+202A to
// U+202E, U+2066 to U+2069); printable characters stay as they are.
std::string Quote(std::string_view text);

// The start of `text` up to `count` characters (a byte that is not UTF-8
// counts as one), never cut inside a character.
std::string_view FirstCharacters(std::string_view text, std::size_t count);

// Appends `text` as a JSON string: quotes, the usual short escapes, \u00XX for
// other control characters, "<", ">" and "&" as \u003c, \u003e and \u0026,
// U+2028 and U+2029 escaped, bytes that are not UTF-8 as \ufffd.
void AppendJSONString(std::string& out, std::string_view text);

// RFC 3339 in local time: fraction of up to nine digits without trailing
// zeros, then the zone offset ("Z" for zero).
std::string FormatRFC3339(TimePoint time);

// "YYYY/MM/DD HH:MM:SS message" in local time, without a line feed.
std::string FormatLogLine(TimePoint time, std::string_view message);

// The bridge's one log: takes a message, adds the time, writes the line.
using LogFunction = std::function<void(std::string_view message)>;

// Writes each line to standard error in one write.
LogFunction StandardErrorLog();

// ASCII helpers shared by the protocol and settings code; UTF-8, ASCII case
// and whole numbers come from grbl/text.hpp.
// ASCII letters compared without regard to case, as header and host names are.
bool EqualNoCase(std::string_view a, std::string_view b);
std::string_view TrimSpace(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);

// The system's reason for `error_number`, in lower case.
std::string SystemReason(int error_number);

// "op path: reason" with the system's reason for `error_number` in lower case.
std::string SystemError(std::string_view operation, std::string_view path, int error_number);

}  // namespace bridge
