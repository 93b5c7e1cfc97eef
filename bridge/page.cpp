/*
 * Answers page requests from the files built into the program: "/" becomes index.html, other paths
 * lose their leading slash, and the name must equal an embedded one exactly.
 */
#include "bridge/page.hpp"

namespace bridge {

namespace {

// Extensions are matched case-sensitively; an unlisted one gets the general binary type.
std::string_view typeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  if (name.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

Reply PageFile(const Request& request) {
  const std::string_view path = request.Path();
  const std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
  // index.html is the page only at "/".
  if (path.empty() || path == "/index.html" || name.find('/') != std::string_view::npos) return NotFoundReply();
  for (const auto& [file, bytes] : EmbeddedFiles()) {
    if (file == name) return Reply{.status = 200, .contentType = std::string(typeOf(file)), .body = std::string(bytes)};
  }
  return NotFoundReply();
}

}  // namespace bridge
