#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "bridge/api.hpp"

namespace bridge {

// The web page and its pictures as compiled into the program: file name and bytes.
const std::vector<std::pair<std::string_view, std::string_view>>& EmbeddedFiles();

// Answers "/" with the page and "/icon.svg", "/lockup.svg" and
// "/apple-touch-icon.png" with those pictures, typed by extension; any other
// path is the plain 404.
Reply PageFile(const Request& request);

}  // namespace bridge
