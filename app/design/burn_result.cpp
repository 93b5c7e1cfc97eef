/*
 * Splits a burn result into a small JSON tree and its long list of moves. fromAnswer leaves the
 * list as text, held in one Moves block with the view into it, and moves() parses it on the first
 * call. fromValue takes a tree already built and fills the numbers at once. Either way the tree
 * holds null where the list was.
 */
#include "app/design/burn_result.hpp"

#include <charconv>
#include <stdexcept>

#include "app/engine.hpp"
#include "app/json_reader.hpp"

namespace {

void readNumbers(std::string_view list, std::vector<double>& numbers) {
  const char* at = list.data();
  const char* end = at + list.size();
  auto skipSpace = [&] {
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
  };
  skipSpace();
  if (at == end || *at != '[') return;
  ++at;
  // About eight characters a number in the engine's text.
  numbers.reserve(list.size() / 8);
  for (;;) {
    skipSpace();
    double number = 0;
    const auto [next, problem] = std::from_chars(at, end, number);
    // Parsing stops quietly at the first thing that isn't a number and keeps what came before: [1,
    // 2, null, 4] gives 1 and 2.
    if (problem != std::errc()) return;
    numbers.push_back(number);
    at = next;
    skipSpace();
    if (at == end || *at != ',') return;
    ++at;
  }
}

}  // namespace

BurnResult BurnResult::fromAnswer(std::string answer) {
  auto moves = std::make_shared<Moves>();
  // Moved into its final place before reading, because list will point into this string.
  moves->text = std::move(answer);
  Json read = json_reader::readPuttingAside(moves->text, "moves", moves->list);
  if (!read.is_object()) throw std::runtime_error("the engine's answer is no object");
  // Tested before "ok", so an answer holding both counts as an error.
  if (const auto error = read.find("error"); error != read.end()) {
    if (!error->is_string()) throw std::runtime_error("the engine's error is no text");
    throw EngineError(error->get<std::string>());
  }
  const auto ok = read.find("ok");
  if (ok == read.end() || !ok->is_object()) throw std::runtime_error("the engine's answer holds no result");
  BurnResult result;
  result.info_ = std::make_shared<const Json>(std::move(*ok));
  result.moves_ = std::move(moves);
  return result;
}

BurnResult BurnResult::fromValue(Json value) {
  auto moves = std::make_shared<Moves>();
  moves->read = true;
  if (value.is_object()) {
    if (const auto list = value.find("moves"); list != value.end() && list->is_array()) {
      for (const Json& number : *list) {
        if (!number.is_number()) break;
        moves->numbers.push_back(number.get<double>());
      }
      *list = nullptr;
    }
  }
  BurnResult result;
  result.info_ = std::make_shared<const Json>(std::move(value));
  result.moves_ = std::move(moves);
  return result;
}

const std::vector<double>& BurnResult::moves() const {
  Moves& moves = *moves_;
  if (!moves.read) {
    moves.read = true;
    readNumbers(moves.list, moves.numbers);
    // The view is emptied before the text it points into is released.
    moves.list = {};
    std::string().swap(moves.text);  // the rest was read into info already
  }
  return moves.numbers;
}
