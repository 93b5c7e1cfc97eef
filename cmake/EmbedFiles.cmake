# Turns files into a C++ source of byte arrays, run at build time:
#   cmake -DOUTPUT=out.cpp -DNAMESPACE=ns -DFILES="a;b" -P EmbedFiles.cmake
# The source defines `ns::EmbeddedFiles()`, each file as its name (without
# folders) and its bytes.
set(body "")
set(entries "")
set(index 0)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const unsigned char file${index}[] = {\n    ${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by EmbedFiles.cmake; not to be edited.
#include <string_view>
#include <utility>
#include <vector>

namespace ${NAMESPACE} {

namespace {

${body}
}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& EmbeddedFiles() {
  static const std::vector<std::pair<std::string_view, std::string_view>> files = {
${entries}  };
  return files;
}

}  // namespace ${NAMESPACE}
")
# Replaced only when it changed, so an unchanged page rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
