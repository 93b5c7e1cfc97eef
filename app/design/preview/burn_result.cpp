#include "app/design/preview/burn_result.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "app/base/engine.hpp"
#include "app/base/json_reader.hpp"
#include "app/base/side_by_side.hpp"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Numbers separated by commas, from `at` to `end`, written from `out` on.
// Gives how many were read and whether reading stopped before `end` (at
// anything that is not a number, or a number with no comma after it).
struct Piece {
  std::size_t count = 0;
  bool stopped = false;
};

Piece readPiece(const char* at, const char* end, double* out) {
  Piece piece;
  for (;;) {
    while (at != end && isSpace(*at)) ++at;
    if (at == end) return piece;  // just after a comma: the next piece goes on
    double number = 0;
    const auto [next, problem] = std::from_chars(at, end, number);
    if (problem != std::errc()) {
      piece.stopped = true;
      return piece;
    }
    out[piece.count++] = number;
    at = next;
    while (at != end && isSpace(*at)) ++at;
    if (at == end || *at != ',') {
      piece.stopped = true;
      return piece;
    }
    ++at;
  }
}

void readNumbers(std::string_view list, std::unique_ptr<double[]>& numbers, std::size_t& kept) {
  const char* at = list.data();
  const char* end = at + list.size();
  while (at != end && isSpace(*at)) ++at;
  if (at == end || *at != '[') return;
  ++at;
  // A photo's list is tens of millions of numbers: read in pieces on as
  // many threads, each piece ending just after a comma, each written
  // straight into its place.
  constexpr std::size_t smallest = 1 << 20;
  const std::size_t bytes = std::size_t(end - at);
  const std::size_t threads = side_by_side::threads();
  const std::size_t pieces = std::clamp<std::size_t>(bytes / smallest, 1, threads);
  std::vector<const char*> bounds{at};
  for (std::size_t i = 1; i < pieces; ++i) {
    const char* from = std::max(bounds.back(), at + bytes * i / pieces);
    const auto* comma = static_cast<const char*>(std::memchr(from, ',', std::size_t(end - from)));
    if (!comma) break;
    bounds.push_back(comma + 1);
  }
  bounds.push_back(end);
  const std::size_t count = bounds.size() - 1;
  // Room for each piece: a piece that ends after a comma holds at most one
  // number a comma; the last may hold one more.
  std::vector<std::size_t> offsets(count + 1, 0);
  side_by_side::run(count, [&](std::size_t i) {
    offsets[i + 1] = std::size_t(std::count(bounds[i], bounds[i + 1], ',')) + (i + 1 == count ? 1 : 0);
  });
  for (std::size_t i = 0; i < count; ++i) offsets[i + 1] += offsets[i];
  numbers.reset(new double[std::max<std::size_t>(offsets[count], 1)]);
  std::vector<Piece> read(count);
  side_by_side::run(count, [&](std::size_t i) { read[i] = readPiece(bounds[i], bounds[i + 1], numbers.get() + offsets[i]); });
  // The numbers up to the first stop, as one reading from the start gives.
  for (std::size_t i = 0; i < count; ++i) {
    kept = offsets[i] + read[i].count;
    if (read[i].stopped) break;
  }
}

}  // namespace

BurnResult BurnResult::fromAnswer(std::string answer) {
  auto moves = std::make_shared<Moves>();
  moves->text = std::move(answer);
  Json read = json_reader::readPuttingAside(moves->text, "moves", moves->list);
  if (!read.is_object()) throw std::runtime_error("the engine's answer is no object");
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
      moves->numbers.reset(new double[std::max<std::size_t>(list->size(), 1)]);
      for (const Json& number : *list) {
        if (!number.is_number()) break;
        moves->numbers[moves->count++] = number.get<double>();
      }
      *list = nullptr;
    }
  }
  BurnResult result;
  result.info_ = std::make_shared<const Json>(std::move(value));
  result.moves_ = std::move(moves);
  return result;
}

std::span<const double> BurnResult::moves() const {
  Moves& moves = *moves_;
  if (!moves.read) {
    moves.read = true;
    readNumbers(moves.list, moves.numbers, moves.count);
    moves.list = {};
    std::string().swap(moves.text);  // the rest was read into info already
  }
  return {moves.numbers.get(), moves.count};
}
