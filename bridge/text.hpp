#pragma once

#include <string>
#include <string_view>

namespace bridge {

// ASCII letters compared without regard to case, as header and host names are.
bool equalNoCase(std::string_view a, std::string_view b);
// ASCII letters in lower case; other bytes unchanged.
std::string lowerCase(std::string_view text);
// The system's text for an error number in the lower case of the bridge's
// messages ("address already in use").
std::string systemError(int code);

}  // namespace bridge
