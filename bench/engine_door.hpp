#pragma once

// Requests through the engine's exported door, for the benchmarks that link
// the engine's interface.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "interface/lib.hpp"

namespace bench_door {

// One request, whose answer must be "ok": a refusal ends the benchmark, since
// its figures would measure something else. Gives the answer's length.
inline std::size_t ask_ok(std::string_view request) {
  std::size_t length = 0;
  std::uint8_t* answer = morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
  if (length < 6 || std::string_view(reinterpret_cast<const char*>(answer), 6) != R"({"ok":)") {
    std::fputs("the engine refused a benchmark request\n", stderr);
    std::abort();
  }
  morv_free(answer, length);
  return length;
}

}  // namespace bench_door
