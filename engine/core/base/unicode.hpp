#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 and the Unicode character rules that the engine's text handling needs.
namespace unicode {

inline constexpr char32_t replacement_character = 0xFFFD;

// The code point at `at`, moving past it; an invalid sequence gives U+FFFD
// and is passed over as its longest valid-looking start. `at` must be inside
// the text.
char32_t decode_utf8(std::string_view text, std::size_t& at);
void append_utf8(std::string& out, char32_t code);
// The length of the UTF-8 sequence of a character beyond ASCII at p (2 to 4),
// or 0 when the bytes there are not one: overlong forms, surrogates and values
// past U+10FFFF included.
std::size_t sequence_length(const char* p, const char* end);
// True when the whole text is UTF-8.
bool is_utf8(std::string_view text);
// How many characters UTF-8 text holds: every byte but a continuation byte
// starts one.
std::size_t characters(std::string_view text);

// Full case mappings, so one character may become several ("ß" upper-cases to
// "SS"); context-dependent mappings (final sigma, locales) are not applied.
// Invalid UTF-8 comes out as U+FFFD.
std::string upper_case(std::string_view text);
std::string lower_case(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t code);
// Unicode's Alphabetic property.
bool is_alphabetic(char32_t code);
// The character that ends at `end` (> 0), its first byte's position in
// `start`; invalid UTF-8 gives U+FFFD.
char32_t decode_last(std::string_view text, std::size_t end, std::size_t& start);
// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace unicode
