// Fuzzes the design file's reader. A design it accepts must also survive
// being written and read again: a file the engine wrote but cannot read back
// is moved aside the next time it is opened.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/design/design_json.hpp"

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
  const std::string line = "design_reader_fuzz: " + std::string(what) + ": " + std::string(detail) + "\n";
  std::fputs(line.c_str(), stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = design::from_json(text);
  if (!read) {
    if (read.error().empty()) fail("a refusal without a message", text);
    return 0;
  }
  const std::string written = design::to_json(*read);
  const auto again = design::from_json(written);
  if (!again) fail("its own file does not read back (" + again.error() + ")", written);
  // Compared as text: the written file is the design's settled form (NaN
  // written finite), where the designs themselves need not compare equal.
  if (const std::string rewritten = design::to_json(*again); rewritten != written) {
    fail("its own file reads back different", written + "\n" + rewritten);
  }
  return 0;
}
