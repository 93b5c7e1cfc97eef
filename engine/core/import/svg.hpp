#pragma once

#include <string>
#include <string_view>

namespace svg {

// The name a layer made for this drawing colour gets: "Red" for "#ff0000",
// and so on for the basic colours in lower-case hexadecimal; any other colour
// gives its own text in upper case. Never fails.
std::string color_name(std::string_view color);

}  // namespace svg
