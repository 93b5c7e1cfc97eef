#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.hpp"

// What "prepareBurn" or "materialTest" answered. A photo burn's answer runs
// to hundreds of megabytes, nearly all of it "moves": the rest is read into
// `info` at once, the moves only when first drawn, straight into numbers.
class BurnResult {
 public:
  // From the answer's text. Throws EngineError for an error answer and
  // json_reader::Unreadable (or std::runtime_error) for one that is no
  // object with "ok".
  static BurnResult fromAnswer(std::string answer);
  // From an answer already read ("moves" may be in it).
  static BurnResult fromValue(Json value);

  // The answer's value with "moves" null.
  const Json& info() const { return *info_; }
  // x, y, power, speed for each move, read on first use (one thread at a
  // time), held as long as any copy of the result. Reading stops at anything
  // that is not a number list, keeping what came before.
  std::span<const double> moves() const;

 private:
  struct Moves {
    std::string text;  // the whole answer until the moves are read
    std::string_view list;
    bool read = false;
    // Tens of millions for a photo: made without being zeroed first.
    std::unique_ptr<double[]> numbers;
    std::size_t count = 0;
  };
  std::shared_ptr<const Json> info_;
  std::shared_ptr<Moves> moves_;
};
