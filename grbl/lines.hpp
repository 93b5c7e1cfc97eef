#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a line sent to GRBL may hold, how long it may be, and how it is
// cleaned first.
namespace grbl {

// Three limits, side by side, because they count different things:
//
// GRBL's line buffer holds 80 bytes with the line feed. The engine checks the
// jobs it makes and reads in characters (Unicode scalar values), as the
// application shows them to the user: 79 characters per job line.
inline constexpr std::size_t jobLineCharacters = 79;
// The bridge checks what it is sent in bytes, as they go down the wire: 79
// bytes per uploaded line or command, refused with the bridge's own sentence
// (see PrepareJob and CheckCommandLine).
inline constexpr std::size_t uploadLineBytes = 79;
// GRBL's serial receive buffer: the bytes of lines sent and not yet answered
// ("ok" or "error:") may never pass it. Counted in bytes, line feeds
// included, by the bridge and the application's direct link alike.
inline constexpr std::size_t receiveBufferBytes = 127;

// The two cleaning rules. Both drop what GRBL never executes (comments in
// brackets, everything after ";", blanks, a line that is only "%") and raise
// lower case; they differ on purpose. The engine's rule upper-cases with the
// full Unicode mappings, so the line lengths and refusals the application
// shows match what the user sees in a file; the bridge's rule raises ASCII
// letters only and drops carriage returns anywhere, because it prepares
// bytes for the wire and refuses every byte from 0x80 afterwards anyway.

// The engine's rule, as its job reader uses it, without copying: none when
// nothing is left, else the kept text, viewing into `line` when it needs no
// change or into `buffer` when it does. `ascii` tells whether the kept text is
// all ASCII. Text outside ASCII goes through `upperCase`, the engine's full
// Unicode upper-casing, which also makes bytes that are not UTF-8 U+FFFD.
// The line comes without its line feed; a carriage return is kept.
using UpperCase = std::string (*)(std::string_view text);
std::optional<std::string_view> CleanJobLine(std::string_view line, std::string& buffer, bool& ascii,
                                             UpperCase upperCase);
// The same for a reader that cleans every line of a long job: nothing left
// is a text whose data is null. A view comes back in registers, where an
// optional one goes through memory and stalls the reader at every line.
std::string_view CleanJobLineText(std::string_view line, std::string& buffer, bool& ascii, UpperCase upperCase);

// The bridge's rule: drops comments, blanks and carriage returns and raises
// ASCII letters; "%" becomes empty. Bytes that are not UTF-8 become U+FFFD.
std::string CleanLine(std::string_view line);

// A byte GRBL takes out of the stream wherever it stands and acts on at once:
// soft reset (0x18), status "?", feed hold "!", cycle start "~", and from 0x80
// the overrides (0x9A raises the laser power).
constexpr bool IsRealtime(char32_t code) {
  return code == 0x18 || code == '?' || code == '!' || code == '~' || code >= 0x80;
}

struct PreparedJob {
  std::vector<std::string> lines;  // cleaned, none empty
  std::string error;               // "" or why the text can't be run
};

// Cleans every line of an uploaded G-code text. A line longer than
// uploadLineBytes, or one holding a character GRBL can't take inside a line
// (a control character or a real-time command), refuses the whole text.
PreparedJob PrepareJob(std::string_view text);

// "" when a cleaned interactive command may be sent, else the refusal: a
// control character would end the line early or act on GRBL at once, GRBL
// takes every byte from 0x80 as a real-time command (0x9A raises the laser
// power), and a line past GRBL's buffer is cut short.
std::string CheckCommandLine(std::string_view cleaned);

// Every letter of a cleaned line is followed by a finite number or by none,
// read as a general number reader reads it (exponents, "INF", "NAN"), as the
// engine's job reader checks a file's lines.
bool NumbersFinite(std::string_view cleaned);

// Why a cleaned line typed by hand can't go to GRBL, checked as a job file's
// line is, and stricter on characters: every byte must be printable ASCII,
// since GRBL takes bytes from 0x80 as real-time commands.
enum class LineFault { none, tooLong, character, number };
LineFault CheckTypedLine(std::string_view cleaned);

// A real-time character ("?", "!", "~") typed inside a line with other text
// acts on GRBL the moment it arrives, and the rest goes on as a line: the
// job reader's words for the first one ("\"!\", which GRBL takes as a
// real-time command"), "" when there is none or the line is that one
// character alone.
std::string RealtimeInsideLine(std::string_view cleaned);

// A cleaned line that makes GRBL write its EEPROM ($n=, $RST=, $N, $I=,
// G10 L2, G10 L20, G28.1, G30.1). GRBL drops serial bytes while it writes,
// so such a line must travel alone.
bool WritesEEPROM(std::string_view cleaned);

// A trimmed line that answers the oldest line in flight: "ok" is 0,
// "error:N" is N (0 when N is no number); none for every other line.
std::optional<int> Acknowledgement(std::string_view line);

}  // namespace grbl
